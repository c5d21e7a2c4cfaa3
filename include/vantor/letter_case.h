// How the letters of a file-name pattern match those of a name.
#pragma once

namespace vantor {

enum class LetterCase {
  kAsciiIgnored,  // as the Windows find: A to Z match a to z, every other letter only itself
  kFolded,        // every letter by Unicode's simple case folding (E acute matches e acute)
  kExact,         // every letter only itself
};

}  // namespace vantor
