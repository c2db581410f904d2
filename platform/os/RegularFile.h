#pragma once
// Bounded reads of regular files. Only a regular file is ever read, so a FIFO
// or a device can neither block the caller nor feed it without end.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace os {

// Whether the last component of a path may be a symbolic link. Files the
// program writes itself are read with Refuse; the bundle's own read-only
// resources with Follow, since packaging may link them in.
enum class Links { Refuse, Follow };

// The whole file, when it is a regular file of at most limit bytes. False
// otherwise, with a short reason ("no such file", "a symbolic link", "not a
// regular file", "larger than N bytes", or the system's text) in why.
bool readRegularFile(const std::string& path, std::size_t limit, Links links, std::string& bytes,
                     std::string* why = nullptr);
bool readRegularFile(const std::string& path, std::size_t limit, Links links, std::vector<unsigned char>& bytes,
                     std::string* why = nullptr);

// A read-only descriptor of path when it is a regular file, with what fstat
// says of it in info; -1 otherwise. For reading a file piece by piece.
int openRegularFile(const std::string& path, Links links, struct stat& info);

// At most the first maxBytes of a regular file; false when it is not one or
// cannot be read.
bool readRegularFileHead(const std::string& path, std::size_t maxBytes, Links links, std::string& bytes);

}  // namespace os
