// Removal of the files of one index from its index directory: the engine's
// directory named after the index identifier, and every file beside it
// whose name is the identifier, a point and any ending (journal, lock,
// the cache's marker file). The marker file goes last, so that a removal
// that stops half way is found active again and can be repeated.
//
// Links are removed as links and never followed, directories named
// <id>.<ending> are left alone, and nothing outside the index directory is
// touched; an index path without an identifier removes nothing.
#ifndef KQ5_COMMON_INDEX_FILES_H_
#define KQ5_COMMON_INDEX_FILES_H_

#include <string>
#include <vector>

// index_path: the index directory, a separator, the identifier. Returns 0
// (files and directories that do not exist are no error), or the errno of
// the first removal that failed with its path in *failed (EINVAL for the
// identifiers "." and ".."). With `removed`, the paths of the directory
// and the files that were there and are gone are appended to it, in the
// order of their removal.
int removeIndexFiles(const char* index_path, std::string* failed, std::vector<std::string>* removed = nullptr);

#endif  // KQ5_COMMON_INDEX_FILES_H_
