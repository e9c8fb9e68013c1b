// fake-recognition: a stand-in for norvalet-recognition with its command line (a switch and one
// file), for the recognition bridges' tests. What it does is read from the given file, one
// instruction per line, in order:
//   text <words>     print the words (no line feed)
//   bytes <n>        print n bytes of "a"
//   stderr <words>   write the words to standard error
//   hang             wait until killed
//   exit <k>         end with exit code k (default 0)
// A missing file, or one that holds none of these, prints nothing and ends with 4, as the real
// program does for an input it cannot read. It plays nothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

int main(int argc, char** argv) {
  static const std::set<std::string> kSwitches = {"--image", "--image-layout", "--voice",
                                                  "--play-voice"};
  if (argc != 3 || !kSwitches.contains(argv[1])) return 2;
  std::ifstream in(argv[2]);
  if (!in) return 4;
  bool understood = false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "text") {
      std::fwrite(rest.data(), 1, rest.size(), stdout);
    } else if (word == "bytes") {
      const std::string chunk(65536, 'a');
      for (long left = std::atol(rest.c_str()); left > 0; left -= 65536) {
        std::fwrite(chunk.data(), 1, left < 65536 ? left : 65536, stdout);
      }
    } else if (word == "stderr") {
      std::fprintf(stderr, "%s\n", rest.c_str());
    } else if (word == "hang") {
      std::fflush(stdout);
      for (;;) ::pause();
    } else if (word == "exit") {
      std::fflush(stdout);
      return std::atoi(rest.c_str());
    } else {
      continue;
    }
    understood = true;
  }
  std::fflush(stdout);
  return understood ? 0 : 4;
}
