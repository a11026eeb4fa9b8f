/*
 * Checks skills_check_paths. Given a skill file and a list of reference strings, it answers one
 * object per reference, in the same order. Each object holds the reference exactly as given and
 * whether it names something inside the repository that holds the skill: true, false, or null when
 * the form is refused or the reference leads out. The fixture authorises one repository holding
 * docs and scripts, plus a link docs/out pointing to a folder outside it.
 */
#include "skills/references.hpp"

#include <gtest/gtest.h>

#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;

class References : public ::testing::Test {
 protected:
  References() : state_(make_skills_state(tree_.path("home"), tree_.path("config"))) {
    EXPECT_TRUE(write_roots_file(state_->roots_file, {tree_.path("repo")}));
    tree_.mkdir("repo/.git");
    skill_ = tree_.write("repo/skills/a/SKILL.md", "s");
    tree_.write("repo/docs/guide.md", "g");
    tree_.write("repo/scripts/run.sh", "r");
    tree_.write("outside/secret.md", "x");
    tree_.link("repo/docs/out", tree_.path("outside"));
  }
  // check dereferences the result without testing it, so only calls that are expected to succeed
  // use it.
  Json check(const std::vector<std::string>& refs) {
    return *skills_check_paths(*state_, skill_, refs);
  }

  TempTree tree_;
  std::shared_ptr<SkillsState> state_;
  std::string skill_;
};

TEST_F(References, EachFormAnswersItsState) {
  struct Case {
    std::string ref;
    std::optional<bool> exists;
  };
  // URLs, "#" anchors and backslash paths are not refused. They are taken as literal names that do
  // not exist, so they answer false. Absolute paths, "..", doubled slashes, blank references and
  // links that leave the repository answer null. The last case is 15 bytes: "docs/guide.md"
  // followed by a NUL and "x". It answers false, not true for the file before the NUL.
  const std::vector<Case> cases = {
      {"docs/guide.md", true},
      {" ./docs/guide.md ", true},
      {"\xC2\xA0\t./././docs/guide.md\n\xE3\x80\x80", true},  // Unicode white space trimmed
      {"scripts/run.sh", true},  // looked up from the repository root, not the skill folder
      {"docs", true},
      {"docs/", true},
      {".", true},
      {"docs/./guide.md", true},
      {"docs/missing.md", false},
      {"https://example.com/docs/guide.md", false},
      {"docs/guide.md#part", false},
      {"docs\\guide.md", false},  // on Linux "\" is part of a name
      {"C:\\docs\\guide.md", false},
      {"./", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {".//docs/guide.md", std::nullopt},
      {"/etc/hostname", std::nullopt},
      {"../outside/secret.md", std::nullopt},
      {"docs/../docs/guide.md", std::nullopt},
      {"docs/out/secret.md", std::nullopt},  // a link leading out of the repository
      {"docs/out", std::nullopt},
      {std::string("docs/guide.md\0x", 15), false},
  };
  std::vector<std::string> refs;
  for (const auto& c : cases)
    refs.push_back(c.ref);
  const Json answer = check(refs);
  // One answer per reference, kept in input order; the loop below relies on that pairing by index.
  ASSERT_EQ(answer.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json expected = cases[i].exists ? Json(*cases[i].exists) : Json(nullptr);
    EXPECT_EQ(answer[i]["reference"], cases[i].ref) << i;
    EXPECT_EQ(answer[i]["exists"], expected) << "reference " << i << ": " << cases[i].ref;
  }
  // The reference is echoed untrimmed, even though the trimmed form is what gets looked up.
  EXPECT_EQ(check({" ./docs/guide.md"}).dump(),
            R"([{"reference":" ./docs/guide.md","exists":true}])");
  EXPECT_EQ(check({}).dump(), "[]");
}

TEST_F(References, OutsideARepositoryEveryReferenceIsNull) {
  const auto global = tree_.write("home/.claude/skills/g/SKILL.md", "g");
  // A global skill belongs to no repository. Even "SKILL.md", which names the skill's own file,
  // answers null.
  auto answer = skills_check_paths(*state_, global, {"SKILL.md", "x"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(),
            R"([{"reference":"SKILL.md","exists":null},{"reference":"x","exists":null}])");
}

TEST_F(References, AtMostTheFirst200) {
  std::vector<std::string> refs;
  // Of 250 references, index 199 is the last one kept. Putting the one real file there shows that
  // the cut falls after it and that it is still looked up.
  for (int i = 0; i < 250; ++i)
    refs.push_back(i == 199 ? "docs/guide.md" : "n" + std::to_string(i));
  const Json answer = check(refs);
  ASSERT_EQ(answer.size(), MAX_CHECKED_REFS);
  EXPECT_EQ(answer[0]["reference"], "n0");
  EXPECT_EQ(answer[199]["reference"], "docs/guide.md");
  EXPECT_EQ(answer[199]["exists"], true);
}

TEST_F(References, UnauthorisedFileAnswersTheMessage) {
  // When the skill file itself lies under no root, the whole call fails with the refusal message
  // instead of answering per reference.
  auto answer = skills_check_paths(*state_, tree_.path("outside/secret.md"), {"x"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Fuera de las carpetas autorizadas: " + tree_.path("outside/secret.md") +
                ". Añade el repo en «Carpetas» o elige otro archivo.");
}

}  // namespace
}  // namespace vantle::skills
