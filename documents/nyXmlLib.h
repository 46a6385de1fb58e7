// libxml2, opened when the documents first need it (SystemLibrary): a
// process that never parses XML does not load it, nor ICU and the
// compression libraries behind it. Every call of this code into libxml2 goes
// through XmlLib(), whose functions are typed by libxml2's own headers; the
// first use raises "Cannot load library libxml2.so.2: ..." when it is
// missing.
#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlstring.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <atomic>

#include "platform/core/SharedLibrary.h"

namespace ny {

#define NY_XML_FUNCTIONS(X) X(xmlAddEncodingAlias) X(xmlAddPrevSibling) X(xmlBufferContent) X(xmlBufferCreate)    \
  X(xmlBufferFree) X(xmlBufferLength) X(xmlBuildURI) X(xmlCtxtReadMemory) X(xmlDeregisterNodeDefault)             \
  X(xmlDictFree) X(xmlDictReference) X(xmlDocCopyNode) X(xmlDocDumpFormatMemoryEnc) X(xmlDocGetRootElement)       \
  X(xmlDocSetRootElement) X(xmlFreeDoc) X(xmlFreeNode) X(xmlFreeNodeList) X(xmlFreeParserCtxt) X(xmlFreeProp)     \
  X(xmlGetDocEntity) X(xmlGetNsList) X(xmlGetNsProp) X(xmlGetProp) X(xmlInitParser) X(xmlNewCharEncodingHandler)  \
  X(xmlNewDoc) X(xmlNewDocNode) X(xmlNewDocText) X(xmlNewDocTextLen) X(xmlNewParserCtxt) X(xmlNewProp)            \
  X(xmlNodeAddContent) X(xmlNodeGetContent) X(xmlNodeListGetString) X(xmlNodeSetContentLen)                       \
  X(xmlParseBalancedChunkMemory) X(xmlRemoveProp) X(xmlReplaceNode) X(xmlResetError) X(xmlSaveClose)              \
  X(xmlSaveToBuffer) X(xmlSaveTree) X(xmlSetGenericErrorFunc) X(xmlSetNsProp) X(xmlSetStructuredErrorFunc)        \
  X(xmlSetTreeDoc) X(xmlStopParser) X(xmlStrEqual) X(xmlStrcmp) X(xmlStrdup) X(xmlStrlen)                         \
  X(xmlThrDefDeregisterNodeDefault) X(xmlUnlinkNode) X(xmlValidateName) X(xmlXPathCastNodeToString)               \
  X(xmlXPathCastToBoolean) X(xmlXPathCastToNumber) X(xmlXPathCastToString) X(xmlXPathErr)                         \
  X(xmlXPathEvalExpression) X(xmlXPathFreeContext) X(xmlXPathFreeObject) X(xmlXPathNewContext)                    \
  X(xmlXPathNodeSetAdd) X(xmlXPathNodeSetCreate) X(xmlXPathNodeSetSort) X(xmlXPathRegisterFunc)                   \
  X(xmlXPathWrapNodeSet) X(valuePop) X(valuePush) X(__xmlGenericError) X(__xmlGenericErrorContext)                \
  X(__xmlStructuredError) X(__xmlStructuredErrorContext)
struct XmlApi {
  NY_XML_FUNCTIONS(NY_LIBRARY_FUNCTION)
  const xmlChar* xmlStringText = nullptr;  // the name of text nodes
  xmlFreeFunc* FreeFunc = nullptr;         // the deallocator in use (xmlFree)
  explicit XmlApi(SystemLibrary& Lib);
};

// Set once libxml2 is loaded.
extern std::atomic<const XmlApi*> gXmlApi;
// Loads libxml2 (raising when it cannot be loaded).
const XmlApi& LoadXml();

inline const XmlApi& XmlLib() {
  const XmlApi* api = gXmlApi.load(std::memory_order_acquire);
  return api ? *api : LoadXml();
}

// Frees what libxml2 allocated for the caller, through its deallocator.
inline void XmlFree(void* P) { (*XmlLib().FreeFunc)(P); }

}  // namespace ny
