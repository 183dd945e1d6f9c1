// A game package appended to a built Linux launcher, behind the trailer the launcher
// looks for (platform/resources.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace publish {

enum class ProgramKind { None, Linux, Windows };

// ELF: a Linux launcher; PE: a Windows one.
ProgramKind programKind(const std::vector<uint8_t>& program);

// The game package a built launcher carries: behind the trailer of a Linux program, as
// resource RCDATA 10 of a Windows one (the first language it has). found is false for
// a launcher without one. False, with a German sentence, for a file that is no program
// or whose resource table does not hold together.
struct BuiltInPackage {
    bool found = false;
    size_t offset = 0;
    size_t size = 0;
};
bool findBuiltInPackage(const std::vector<uint8_t>& program, BuiltInPackage& package, std::string& error);

// The file version of a Windows program's VERSIONINFO resource ("1.0.0.0"); false for
// a file without one.
bool windowsFileVersion(const std::vector<uint8_t>& program, std::string& version);

// The launcher's bytes without a package it may already carry.
std::vector<uint8_t> withoutEmbeddedPackage(const std::vector<uint8_t>& program, bool* hadPackage = nullptr);

// program (an ELF file) + package + u64 size + trailer magic. A package the program
// already carries is replaced. False with a message when either input is unfit.
bool embedPackage(const std::vector<uint8_t>& program, const std::vector<uint8_t>& package,
                  std::vector<uint8_t>& out, std::string& error, bool* replaced = nullptr);

}  // namespace publish
