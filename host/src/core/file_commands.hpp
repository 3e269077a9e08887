#pragma once

#include "core/binary_store.hpp"
#include "core/command_table.hpp"
#include "core/file_grants.hpp"

namespace kolvex {

// The page's file access, each call checked against the grants:
//   "fs.readFile" {path}             -> the bytes
//   "fs.writeFile" {path, bytes}     -> null; bytes: the token of bytes
//                                         the page posted beforehand
//   "fs.exists" {path}                -> boolean
//   "fs.readDir" {path}              -> [{name, path, isDirectory, isFile, isSymlink}]
//   "fs.stat" {path}                  -> {isFile, isDirectory, isSymlink, size, mtime}
// They run as tasks: a big file never holds up the main loop.
void add_file_commands(CommandTable& table, FileGrants& grants, BinaryStore& binaries);

}
