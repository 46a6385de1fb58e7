// nyTreeMenuDlgs: the tree-menu dialog TNyTreeMenuFrm (nyTreeMenuDlgs_qt.cpp)
// behind dlgTreeSelect: the value list of a definition shown as a tree
// (TNyTypeTreeFrame); OK answers the selected node's value.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

namespace ny {

class TNyDocument;

// True on OK with Value the selected node's value ('' when none); false
// with Value unchanged. Between nyWaitCursorPush and Pop.
bool dlgTreeSelect(const std::string& Caption, TNyDocument* Definition, std::string& Value);

// What shows the dialog: the modal result and the chosen value.
using TNyTreeMenuRunner = std::function<int(const std::string& Caption, TNyDocument* Definition, std::string& Value)>;
TNyTreeMenuRunner& TreeMenuRunner();

}  // namespace ny
