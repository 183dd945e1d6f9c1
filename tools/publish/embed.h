// A game package appended to a built Linux launcher, behind the trailer the launcher
// looks for (platform/resources.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace publish {

// The launcher's bytes without a package it may already carry.
std::vector<uint8_t> withoutEmbeddedPackage(const std::vector<uint8_t>& program, bool* hadPackage = nullptr);

// program (an ELF file) + package + u64 size + trailer magic. A package the program
// already carries is replaced. False with a message when either input is unfit.
bool embedPackage(const std::vector<uint8_t>& program, const std::vector<uint8_t>& package,
                  std::vector<uint8_t>& out, std::string& error, bool* replaced = nullptr);

}  // namespace publish
