#pragma once

#include "core/binary_store.hpp"
#include "core/command_table.hpp"
#include "core/file_grants.hpp"

namespace kolvex {

// The page's file access, each call checked against the grants:
//   "fs_read_file" {path}             -> the bytes
//   "fs_write_file" {path, bytes}     -> null; bytes: the token of bytes
//                                         the page posted beforehand
//   "fs_exists" {path}                -> boolean
//   "fs_read_dir" {path}              -> [{name, path, isDirectory, isFile, isSymlink}]
//   "fs_stat" {path}                  -> {isFile, isDirectory, isSymlink, size, mtime}
// They run as tasks: a big file never holds up the main loop.
void add_file_commands(CommandTable& table, FileGrants& grants, BinaryStore& binaries);

}
