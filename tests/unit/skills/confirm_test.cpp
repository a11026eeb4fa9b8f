/*
 * Checks the confirmation step that comes before a file is saved or committed.
 * confirm_dialog_request turns a SaveConfirm or CommitConfirm into a dialog's title, message and
 * button labels. confirm_choice maps the dialog's answer back to AllowOnce, AllowUntilExit or
 * Cancel. confirm_change runs both against the workspace fixture's scripted dialogs and stores
 * only until-exit grants, keyed by action and normalised path. The fixture's message count shows
 * whether a dialog was actually shown or a stored grant answered instead.
 */
#include "skills/confirm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "skills/workspace_fixture.hpp"

namespace vantle::skills {
namespace {

using testing_support::Workspace;

// Returns n copies of unit, so a multibyte unit gives n code points but a multiple of n bytes,
// which is how the preview cases tell code points from bytes.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

// The save dialog puts the whole path between blank lines and is marked as a warning. Its second
// button carries the until-exit label, which confirm_choice maps from a No answer.
TEST(ConfirmDialog, SaveDialog) {
  const auto d = confirm_dialog_request(SaveConfirm{"/home/ana/.claude/skills/x/SKILL.md"});
  EXPECT_EQ(d.title, "¿Guardar este archivo?");
  EXPECT_EQ(d.message,
            "La página de Vantle quiere escribir en:\n\n/home/ana/.claude/skills/x/SKILL.md\n\n"
            "Si no lo pediste tú, cancela.");
  EXPECT_TRUE(d.warning);
  EXPECT_EQ(d.yes_label, "Permitir");
  EXPECT_EQ(d.no_label, "Permitir hasta cerrar la app");
  EXPECT_EQ(d.cancel_label, "Cancelar");
  EXPECT_EQ(d.parent_label, "main");
}

TEST(ConfirmDialog, PathThatIsNotUtf8IsShownWithReplacement) {
  const auto d = confirm_dialog_request(SaveConfirm{"/r/caf\xE9.md"});
  // The lone byte in the path is not valid UTF-8, so the message must hold the three-byte
  // replacement sequence in its place, directly followed by the line break before the closing
  // warning.
  EXPECT_NE(d.message.find("/r/caf\xEF\xBF\xBD.md\n"), std::string::npos);
}

// The commit message preview is cut at 300 code points, not bytes. 300 two-byte characters (600
// bytes) stay whole, while 301 four-byte characters are cut to 300 and get an ellipsis. Line feeds
// and blanks inside the message are kept as written.
TEST(ConfirmDialog, CommitDialogAndItsPreview) {
  const std::string head =
      "La página de Vantle quiere hacer commit en el repo:\n/work/repo\n\n1 archivo: "
      "skills/x/SKILL.md\n\nMensaje:\n";
  const std::string tail = "\n\nSi no lo pediste tú, cancela.";
  struct Case {
    const char* label;
    std::string message;
    std::string shown;
  } cases[] = {
      {"short, with line feeds kept", "Fix\n\n body ", "Fix\n\n body "},
      {"exactly 300 code points", repeat("a", 300), repeat("a", 300)},
      {"301 code points", repeat("a", 301), repeat("a", 300) + "…"},
      {"300 two-byte characters", repeat("é", 300), repeat("é", 300)},
      {"300 four-byte characters and one more", repeat("😀", 301), repeat("😀", 300) + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto d = confirm_dialog_request(CommitConfirm{
        "/work/repo/skills/x/SKILL.md", "/work/repo", "skills/x/SKILL.md", c.message});
    EXPECT_EQ(d.title, "¿Hacer commit de este archivo?");
    // Everything around the preview is fixed: the repository, the single relative file name, and
    // the closing warning, so only the preview part varies between cases.
    EXPECT_EQ(d.message, head + c.shown + tail);
    EXPECT_EQ(d.yes_label, "Permitir");
    EXPECT_EQ(d.no_label, "Permitir hasta cerrar la app");
    EXPECT_EQ(d.cancel_label, "Cancelar");
    EXPECT_EQ(d.parent_label, "main");
  }
}

// A label answer must match a button label exactly: a lowercase first letter or a trailing blank
// falls through to Cancel. Button-kind answers map Yes to once and No to until exit, while Ok and
// Cancel both cancel.
TEST(ConfirmDialog, AnswersMapToChoices) {
  using K = DialogAnswer::Kind;
  struct Case {
    DialogAnswer answer;
    ConfirmChoice choice;
  } cases[] = {
      {{K::Label, "Permitir"}, ConfirmChoice::AllowOnce},
      {{K::Label, "Permitir hasta cerrar la app"}, ConfirmChoice::AllowUntilExit},
      {{K::Label, "Cancelar"}, ConfirmChoice::Cancel},
      {{K::Label, "permitir"}, ConfirmChoice::Cancel},
      {{K::Label, "Permitir "}, ConfirmChoice::Cancel},
      {{K::Yes, ""}, ConfirmChoice::AllowOnce},
      {{K::No, ""}, ConfirmChoice::AllowUntilExit},
      {{K::Ok, ""}, ConfirmChoice::Cancel},
      {{K::Cancel, ""}, ConfirmChoice::Cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.label + "/" + std::to_string(static_cast<int>(c.answer.kind)));
    EXPECT_EQ(confirm_choice(c.answer), c.choice);
  }
}

// Keys compare paths after dropping doubled slashes, "." segments and a trailing slash, but they
// keep letter case, and the action is part of the key. Hashing must agree with that equality, so
// both sets fold a and same into one entry: four keys give three.
TEST(GrantKeys, EqualityFollowsPathsEqualAndHashingAgrees) {
  const GrantKey a{GrantAction::Save, "/home/ana/x/SKILL.md"};
  const GrantKey same{GrantAction::Save, "/home//ana/./x/SKILL.md/"};
  const GrantKey other_case{GrantAction::Save, "/home/ana/X/SKILL.md"};
  const GrantKey commit{GrantAction::Commit, "/home/ana/x/SKILL.md"};
  EXPECT_TRUE(a == same);
  EXPECT_FALSE(a == other_case);
  EXPECT_FALSE(a == commit);
  EXPECT_EQ(GrantKeyHash()(a), GrantKeyHash()(same));

  std::unordered_set<GrantKey, GrantKeyHash> set{a, same, other_case, commit};
  EXPECT_EQ(set.size(), 3u);
  // The state's own set agrees.
  GrantSet grants{a, same, other_case, commit};
  EXPECT_EQ(grants.size(), 3u);
}

// The first save is answered "Permitir" and remembers nothing, so the second save shows a dialog
// again. That one stores an until-exit grant, so the third save is allowed with no new dialog and
// the count stays at 2.
TEST(ConfirmChange, GrantsRememberOnlyAllowUntilExitPerAction) {
  Workspace ws;
  const std::string file = "/w/a.md";
  const auto save = [&] { return confirm_change(*ws.state, ws.dialogs, SaveConfirm{file}); };
  const auto commit = [&] {
    return confirm_change(*ws.state, ws.dialogs, CommitConfirm{file, "/w", "a.md", "m"});
  };

  ws.dialogs.answer_label("Permitir");
  EXPECT_TRUE(save().has_value());
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  EXPECT_TRUE(save().has_value());
  EXPECT_EQ(ws.dialogs.message_count(), 2u);  // allow once remembered nothing
  EXPECT_TRUE(save().has_value());
  EXPECT_EQ(ws.dialogs.message_count(), 2u);  // the grant answered

  // A save grant does not cover a commit; a refused commit remembers nothing.
  auto refused = commit();
  // The save grant does not cover a commit of the same file, so a dialog is shown (count 3) and
  // this commit is refused with the fixed cancel message.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Cancelado: no se permitió el cambio en este equipo");
  EXPECT_EQ(ws.dialogs.message_count(), 3u);
  ws.dialogs.answer_label("Cancelar");
  EXPECT_FALSE(commit().has_value());
  // The refusal stored nothing, so the next commit asks again and the count reaches 4.
  EXPECT_EQ(ws.dialogs.message_count(), 4u);
}

}  // namespace
}  // namespace vantle::skills
