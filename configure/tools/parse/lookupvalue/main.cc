// lookupValue path key: prints the value of key in the properties file at
// path, escapes removed, without a line feed. Exit status 1 only for a bad
// command line; a missing file, key or value prints nothing, exit status 0.
#include <cstdio>
#include <string>

#include "configure/tools/parse/javaproperties.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("Usage:\n\tlookupValue path key\n", stderr);
    return 1;
  }
  const std::string path = argv[1], key = argv[2];
  configure::tools::parse::JPFile file;
  if (file.Open(path, key)) return 0;
  std::string value = file.LookupValue(key);
  std::fwrite(value.data(), 1, value.size(), stdout);
  return 0;
}
