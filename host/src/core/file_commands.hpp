#pragma once

#include "core/binary_store.hpp"
#include "core/command_table.hpp"
#include "core/file_grants.hpp"
#include "core/pending_writes.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace kolvex {

// The page's file access, each call checked against the grants:
//   "fs.readFile" {path}             -> the bytes
//   "fs.sendFile" {path}             -> the opened file, handed to the
//                                         calling page's process (see
//                                         FileReply), which answers
//                                         {token, size}
//   "fs.writeFile" {path, bytes}     -> null; bytes: the token of bytes
//                                         the page posted beforehand
//   "fs.beginWrite" {path}           -> the token of a write in pieces,
//                                         which the page posts to
//                                         /__host/write/<token> in order
//   "fs.shareWrite" {write}          -> the unfinished file, handed to the
//                                         calling page's process to append
//                                         the pieces itself; answers
//                                         {token: write, size: 0}
//   "fs.finishWrite" {write}         -> null once the file is in place
//   "fs.abortWrite" {write}          -> null; the old file stays
//   "fs.exists" {path}                -> boolean
//   "fs.readDir" {path}              -> [{name, path, isDirectory, isFile, isSymlink}]
//   "fs.stat" {path}                  -> {isFile, isDirectory, isSymlink, size, mtime}
// They run as tasks: a big file never holds up the main loop. A write in
// pieces belongs to the calling window (see PendingWrites).
//
// Before a write in pieces ends either way, the page's process gives back
// the file it was sharing: `revoke(window, write)` answers once that
// process no longer holds it, so nothing appended later reaches the
// finished file. Called on the task's worker; may block.
//
// A file handed to the page to read is one the page holds whole: one
// larger than `available_memory()` answers (the memory the system can give
// now) is refused before the page allocates it.
using RevokePageFile = std::function<Result<void>(std::string const& window, std::string const& token)>;
using AvailableMemory = std::function<std::optional<std::uint64_t>()>;
void add_file_commands(CommandTable& table, FileGrants& grants, BinaryStore& binaries, PendingWrites& writes,
    RevokePageFile revoke, AvailableMemory available_memory);

}
