// nyViewShared: what the files of the unit nyViewFrames share (the menu
// items, the tool bars, the gadgets, the frame and its loading): captions
// compared as menus compare them, the small texts of gadget settings, the
// image server's icons and the deferred freeing of menu items.
//
// Main thread only.
#pragma once

#include <QIcon>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ny {
class TComponent;
}

namespace ny::viewshared {

// The caption without its "&" marks ("&&" stands for one "&").
std::string StripAmp(std::string_view S);
// Names compare as captions: without "&" and case.
bool SameCaption(std::string_view A, std::string_view B);
// The parts of S between the separators (an empty S is one empty part).
std::vector<std::string> Split(std::string_view S, char Sep);
// An integer text (spaces around allowed); nullopt otherwise.
std::optional<int> IntOf(std::string_view S);
// The image server's icon of an index; a null icon outside.
QIcon IconOf(int Index);
// The image server's index of an image name; -1 without a server.
int ImageIndexOf(const std::string& Name);

// Frees C once nothing of it may still run; at once when there is no
// deferred free list (at the end of the program).
void FreeLater(TComponent* C);

}  // namespace ny::viewshared
