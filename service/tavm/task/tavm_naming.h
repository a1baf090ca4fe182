// The task layer's path rules: joining a folder and a name, the "(n)" candidates that
// step around names in use, the search for a name free on disk, and the guard that
// keeps file removal inside a task's own files.
#pragma once

#include <cstdint>
#include <string>

// Name buffers hold at most this many bytes (a longer text is cut).
constexpr size_t kTavmNameBuffer = 1023;
// The longest path component.
constexpr size_t kTavmMaxComponent = 255;
// How many "(n)" names the disk step tries before it gives up.
constexpr int kTavmMaxDiskTries = 10000;
// How many renamings the among-tasks step makes; the last candidate is taken unchecked.
constexpr int kTavmMaxTaskRenames = 100;

// The folder and the name as one path: the name alone for an absent, empty, ".",
// "/.", "./" or "/./" folder or a name beginning with '/'; "%s%s" for a folder that
// begins and ends with '/'; else "%s/%s". No name gives the folder.
std::string tavm_getRelativeFileName(const std::string& folder, const std::string& name);

// Candidate i of name in folder: 0 the name itself; else base "(i)" "." extension
// ("(i)" alone without a '.'; split_extension false never splits, as for a torrent
// folder). The base is cut on a UTF-8 boundary so the candidate fits 255 bytes and the
// joined path 1023. Empty when it cannot fit.
std::string tavm_nameCandidate(const std::string& folder, const std::string& name, int i, bool split_extension);

// The first candidate whose joined path does not exist (a link counts as existing).
// false after kTavmMaxDiskTries candidates.
bool tavm_GetNoConflictFile(const std::string& folder, const std::string& name, bool split_extension,
                            std::string* out);

// True when path may be handed to the engine's file removal for a task whose folder is
// download_folder: an absolute path, not the download folder itself (nor "/"), whose
// last component is not empty, "." or ".."; for a single-file task (folder false) also
// not a directory (a link is fine: it is removed, not followed).
bool tavm_canClearPath(const std::string& path, const std::string& download_folder, bool folder);
