// --shot: a preset state rendered to a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Returns the exit code: 0 written, 2 no PNG encoder, 3 saving failed.
int32_t runShot(const std::u16string& path, const std::vector<std::u16string>& args);
