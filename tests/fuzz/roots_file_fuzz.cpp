// The roots file reader: any file gives a list (empty when unusable), and the list written
// in the file's own form reads back the same.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "skills/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vantle::fuzz::Scratch scratch;
  const auto file = scratch.write("skills-roots.json", vantle::fuzz::as_text(data, size));
  const auto repos = vantle::skills::read_roots_file(file);

  auto text = vantle::skills::roots_file_text(repos);
  FUZZ_CHECK(text.has_value());
  const auto rewritten = scratch.path("rewritten/skills-roots.json");
  FUZZ_CHECK(vantle::skills::write_roots_file(rewritten, repos).has_value());
  FUZZ_CHECK(vantle::skills::read_roots_file(rewritten) == repos);
  return 0;
}
