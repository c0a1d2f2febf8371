#include <gtest/gtest.h>

#include <string>

#include "llm-translate/cleanup/rejection.h"

namespace korvi::llm {
namespace {

std::string codeOf(const std::string& text, const std::string& source, Direction direction) {
  auto answer = rejection(text, source, direction);
  return answer ? answer->code : "";
}

TEST(Rejection, MessagesAreExact) {
  auto empty = rejection("", "x", Direction::frEn);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->code, "empty");
  EXPECT_EQ(empty->message, "Réponse vide du modèle");
  auto refusal = rejection("I'm sorry, but I can't help with that.", "Bonjour", Direction::frEn);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, "refusal");
  EXPECT_EQ(refusal->message, "Le modèle a refusé de traduire");
  auto runaway = rejection(std::string(81, 'a'), "", Direction::enFr);
  ASSERT_TRUE(runaway);
  EXPECT_EQ(runaway->code, "runaway");
  EXPECT_EQ(runaway->message, "Sortie trop longue pour être une traduction");
}

TEST(Rejection, TableOfCases) {
  struct Case {
    std::string text, source;
    std::string english;  // code with direction fr-en ("" for no answer)
    std::string french;   // code with direction en-fr
  } cases[] = {
      {"", "", "empty", "empty"},
      {"", "Bonjour", "empty", "empty"},
      {"I'm sorry, but I can't help with that.", "Bonjour", "refusal", "refusal"},
      {"I’m sorry", "Bonjour", "refusal", "refusal"},
      {"sorry, but i am", "x", "refusal", "refusal"},
      {"I cannot translate this", "x", "refusal", "refusal"},
      {"As an AI, I cannot...", "x", "refusal", "refusal"},
      {"I apologize for the delay", "Je suis en retard", "refusal", "refusal"},
      {"I apologise for the delay", "Excusez-moi pour le retard", "", ""},
      {"I apologise for the delay", "  Désolé pour le retard", "", ""},
      {"I apologise for the delay", "desole", "", ""},
      {"Je ne peux pas traduire ce texte.", "Texte", "", "refusal"},
      {"Je suis désolée", "x", "", "refusal"},
      {"En tant qu'IA, non", "x", "", "refusal"},
      {"Désolé, mais je ne peux", "Je ne peux pas venir", "", ""},
      // The source's apology with a typographic apostrophe, as hosts send it.
      {"Je suis désolé, je ne peux pas venir ce soir.", "I’m sorry, I can’t make it tonight.", "", ""},
      {"Désolé, mais je ne peux pas.", "I can’t, sorry.", "", ""},
      {"I'm sorry, I can't make it.", "Im sorry", "", ""},
      {"Je suis désolé, je ne peux pas venir ce soir.", "I’ll be late tonight.", "", "refusal"},
      {"Well, I'm sorry", "x", "", ""},  // not at the start
      {std::string(100, 'a'), "0123456789", "", ""},
      {std::string(101, 'a'), "0123456789", "runaway", "runaway"},
      {std::string(80, 'a'), "", "", ""},
      // An excused refusal can still be too long; a long refusal is a refusal.
      {"I'm sorry " + std::string(200, 'a'), "Sorry!", "runaway", "runaway"},
      {"I'm sorry " + std::string(200, 'a'), "Salut", "refusal", "refusal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codeOf(c.text, c.source, Direction::frEn), c.english) << c.text.substr(0, 40) << " / " << c.source;
    EXPECT_EQ(codeOf(c.text, c.source, Direction::enFr), c.french) << c.text.substr(0, 40) << " / " << c.source;
  }
}

TEST(Rejection, CountsCharactersNotBytesOrCodeUnits) {
  // 10 family emoji (each many scalars) against a 1-character source: limit 82.
  std::string family = "👨‍👩‍👧‍👦";
  std::string text;
  for (int i = 0; i < 82; ++i) text += family;
  EXPECT_FALSE(rejection(text, "é", Direction::frEn));
  EXPECT_TRUE(rejection(text + "é", "e\u0301", Direction::frEn));  // "e" + accent is one character
  // The source's white space counts (it is not trimmed for the length test).
  EXPECT_FALSE(rejection(std::string(100, 'a'), "   x      ", Direction::frEn));
}

}  // namespace
}  // namespace korvi::llm
