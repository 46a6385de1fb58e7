// nyDbObjects: two data sets with a fixed table layout that keep documents
// in the database without SQL in the scripts.
//
// TNyDbObject (script unit NyDbObject) stores whole documents as objects
// named by a class and an id ("Item(42)" in text form) in the table
// BaseTable (default "Obj"), and typed relations between objects in
// BaseRelTable (default "Rel").
//
// TNySheetObject (script unit NySheetObject) stores documents as dated
// pages of a book (one character) in BaseTable (default "ShtPage"); every
// leaf element of a page is also a row of BaseValTable (default "ShtValue"),
// so that the history of single values can be read. A leaf text longer than
// 64 characters is kept whole in ShtValBlob and cut to 63 characters + "…"
// in ShtValValue. The database numbers rows written with id 0 (generators
// and before-insert triggers) and holds the unique index "SHT_BY_TIM" over a
// page's book and time, whose error text tells the insert that a page
// exists.
//
// Every value travels as a statement parameter; only the table names, which
// must be plain SQL identifiers, are part of the statement text. Documents
// are read back through the document API, so that ids, captions, keys and
// values are escaped and a stored name that is not an XML name cannot make
// a broken document.
//
// Text results are '' or the error text; integer and document results raise.
// Sheet writes run as one transaction inside BeginUpdate .. EndUpdate, so
// that a failure leaves nothing committed; an object update deletes and
// inserts in one transaction.
#pragma once

#include <cstdint>
#include <string>

#include "comms/nyDbs.h"

namespace ny {

class TNyDocument;

class TNyDbObject : public TNyDataSet {
  NY_OBJECT(TNyDbObject)
 public:
  explicit TNyDbObject(TComponent* AOwner);
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument,NyDataSet"; }

  // Changing either closes the data set.
  const std::string& GetBaseTable() const { return BaseTable_; }
  void SetBaseTable(const std::string& V);
  const std::string& GetBaseRelTable() const { return BaseRelTable_; }
  void SetBaseRelTable(const std::string& V);

  // "Class(Id)": the ObjIdNo of that object, 0 when the text is not of that
  // form or no object has that class and id.
  std::int32_t IdToObject(const std::string& Id);
  // The text form of the object numbered Id, '' when none.
  std::string ObjectToId(std::int32_t Id);
  // d becomes the object: an element named ObjClass with the attributes id
  // and caption holding the stored content; "Object not found" when none.
  std::string LoadDocument(const std::string& ObjClass, const std::string& ObjId, TNyDocument* d);
  // A new row holding the content of d's current node as XML.
  std::string InsertDocument(const std::string& ObjClass, const std::string& ObjId, TNyDocument* d);
  // Every row of that class and id replaced by one new row (a new ObjIdNo).
  std::string UpdateDocument(const std::string& ObjClass, const std::string& ObjId, TNyDocument* d);
  // The relation described by d's current element (see the .cpp).
  std::string InsertRelation(TNyDocument* d);
  // Without store behaviour.
  std::string UpdateRelation(TNyDocument* d);
  std::string FindDocuments(const std::string& ObjClass, const std::string& Keywords, TNyDocument* d,
                            std::int32_t Bias, std::int32_t Offset);
  std::string DeleteDocument(const std::string& ObjClass, const std::string& ObjId);

 private:
  std::string Objects() const;
  std::string Relations() const;
  std::string BaseTable_ = "Obj";
  std::string BaseRelTable_ = "Rel";
};

class TNySheetObject : public TNyDataSet {
  NY_OBJECT(TNySheetObject)
 public:
  explicit TNySheetObject(TComponent* AOwner);
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument,NyDataSet"; }

  const std::string& GetBaseTable() const { return BaseTable_; }
  void SetBaseTable(const std::string& V);
  const std::string& GetBaseValTable() const { return BaseValTable_; }
  void SetBaseValTable(const std::string& V);

  // Stores d's current element as a page of book p with key k and time t;
  // a page of the same book and time is rewritten. Answers the page's
  // number, 0 when it cannot be read back.
  std::int32_t InsertDocument(char p, const std::string& k, double t, TNyDocument* d);
  // Rewrites page i from d's current element (its attributes book, key and
  // time "yyyymmddhhnnsszzz", its name as the root).
  std::string UpdateDocument(std::int32_t i, TNyDocument* d);
  // Deletes page i (its values stay).
  std::string DeleteDocument(std::int32_t i);
  // Page i, or its neighbour in the book before (s < 0) or after (s > 0)
  // when there is one; nullptr when none. New documents belong to Owner.
  TNyDocument* ReadDocument(std::int32_t i, std::int32_t s, TComponent* Owner);
  // The book's highest page.
  TNyDocument* ReadLastDocument(char p, TComponent* Owner);
  // "<sheet-list/>" with one element per page, newest first: Offset pages
  // skipped, at most Count listed. tl, th (when not 0) bound the time, k
  // (when not empty) is a "like" pattern for the key.
  TNyDocument* ReadList(std::int32_t Count, std::int32_t Offset, char p, const std::string& k, double tl,
                        double th, TComponent* Owner);
  // "<sheet-history/>" with the distinct values of the book's leaves, at
  // most 1000.
  TNyDocument* ReadHistory(char p, const std::string& k, double tl, double th, TComponent* Owner);

  static constexpr int kHistoryLimit = 1000;

 private:
  std::string Pages() const;
  std::string ValueTable() const;
  void ReplaceValues(std::int32_t Page, TNyDocument* d);
  std::string ListSql(const std::string& Head, const std::string& Prefix, const std::string& k, double tl,
                      double th) const;
  void SetListParams(char p, const std::string& k, double tl, double th);
  std::string BaseTable_ = "ShtPage";
  std::string BaseValTable_ = "ShtValue";
};

// The unit's start-up: the two script classes.
void InitDbObjects();

}  // namespace ny
