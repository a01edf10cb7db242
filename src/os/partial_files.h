// The hidden partial files this process is writing beside results and other files (the
// temporary name a file has until its rename), so that a process told to end removes them
// instead of leaving half-written files in the gallery or beside a source.
//
// A partial file is created and recorded under one lock, so removal at exit never misses a
// file made just then; after remove_partial_files() no new one is created ("Operation
// canceled"), and a writer still busy with a removed one fails at its rename.
//
// Thread-safe: every function may be called from any thread.
#pragma once

#include <functional>
#include <string>

namespace korvane::os {

// Runs `create`, which makes the file named by `path` (it may fill the name in, as mkostemps
// does) and answers its descriptor or -1 with errno set, and records `path` when it succeeds.
// Answers -1 with errno ECANCELED, without running `create`, once the process is ending.
int create_partial_file(std::string& path, const std::function<int()>& create);

// Forgets `path`: it became its final file or was removed.
void forget_partial_file(const std::string& path);

// At exit: removes every partial file still recorded and refuses new ones from then on.
// Answers how many it removed.
std::size_t remove_partial_files();

}  // namespace korvane::os
