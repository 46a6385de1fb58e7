// The style-sheet transformer: compiled sheets, the process-wide list of
// sheets compiled from paths, and the script functions over them.
#pragma once

#include <string>

namespace ny {

// Source transformed by the sheet at TemplatePath, compiled once per path
// (letter case aside) and kept until nyXslCacheClear.
std::u16string TransformXml(const std::u16string& Source, const std::string& TemplatePath,
                            const std::string& Mode);

std::string nyXsl(const std::string& Source, const std::string& TemplatePath, const std::string& Mode);
std::u16string nyXslFileTransform(const std::u16string& Source, const std::string& TemplatePath,
                                  const std::string& Mode);
// Template is a style-sheet text compiled for this call only; an empty
// Template gives Source back.
std::u16string nyXslTransform(const std::u16string& Source, const std::u16string& Template,
                              const std::u16string& Mode);
std::string nyXslString(const std::string& Source, const std::string& Template, const std::string& Mode);
void nyXslCacheClear();

}  // namespace ny
