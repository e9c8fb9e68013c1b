/*
 * Tests OcrLayout in both directions: a good layout is parsed and written back, and a table of bad
 * ones must each fail with its exact message. The messages are part of what is tested, so
 * rewording one in the parser means changing the table too.
 */
#include "ui/bridges/ocr_layout.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace norvalet::ui {
namespace {

TEST(OcrLayout, KeepsLinesWithTextInOrderAndWritesThemBack) {
  // Three lines go in. The second has an empty text and is dropped; the first carries a "score",
  // which is ignored and does not come back.
  const OcrLayout layout = OcrLayout::parse(R"({"width": 640, "height": 80.5, "lines": [
      {"text": "first", "points": [[1, 2], [30, 2], [30, 20], [1, 20]], "score": 0.9},
      {"text": "", "points": [[0, 0], [1, 0], [1, 1], [0, 1]]},
      {"text": "二", "points": [[1.5, 40], [9, 40], [9, 60], [1.5, 60]]}]})");
  EXPECT_EQ(layout.width(), 640);
  EXPECT_EQ(layout.height(), 80.5);
  // Stops the test on a wrong count, since the next check reads the second element.
  ASSERT_EQ(layout.lines().size(), 2);
  EXPECT_EQ(layout.lines()[1].text, "二");
  // QJsonObject keeps its keys sorted, so "height" comes before "lines" and "width" whatever the
  // input order was, and "points" before "text".
  EXPECT_EQ(QJsonDocument(layout.toJson()).toJson(QJsonDocument::Compact),
            R"({"height":80.5,"lines":[{"points":[[1,2],[30,2],[30,20],[1,20]],"text":"first"},)"
            R"({"points":[[1.5,40],[9,40],[9,60],[1.5,60]],"text":"二"}],"width":640})");
}

TEST(OcrLayout, RefusesWhatIsNoLayout) {
  // A valid polygon, so the case that uses it can fail only because its text is a number.
  const char* line = R"("points": [[0, 0], [1, 0], [1, 1], [0, 1]])";
  struct Case {
    QString json;
    const char* error;
  } cases[] = {
      {R"({"width": 0, "height": 1, "lines": []})", "Invalid OCR image dimensions"},
      {R"({"width": "9", "height": 1, "lines": []})", "Invalid OCR image dimensions"},
      {R"({"width": 9, "height": -1, "lines": []})", "Invalid OCR image dimensions"},
      {R"({"width": 9, "height": 9, "lines": [{"text": "a", "points": [[0, 0], [1, 0], [1, 1]]}]})",
       "Invalid OCR polygon"},
      {R"({"width": 9, "height": 9, "lines": [{"text": "a", "points": [[0], [1, 0], [1, 1], [0, 1]]}]})",
       "Invalid OCR point"},
      {R"({"width": 9, "height": 9, "lines": [{"text": "a", "points": [[0, "1"], [1, 0], [1, 1], [0, 1]]}]})",
       "Invalid OCR point"},
      {QString(R"({"width": 9, "height": 9, "lines": [{"text": 5, %1}]})").arg(line),
       "OCR layout line has no text or points"},
      {R"({"width": 9, "height": 9})", "OCR layout lines are not a list"},
      {"[1, 2]", "OCR layout is not a JSON object"},
      {"not json", "OCR layout is not a JSON object"},
  };
  for (const Case& c : cases) {
    try {
      OcrLayout::parse(c.json);
      // Reached only when parse did not throw. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.json.toStdString();
    } catch (const OcrLayoutError& error) {
      // Compares the characters, not the pointers, and prints the JSON to show which case failed.
      EXPECT_STREQ(error.what(), c.error) << c.json.toStdString();
    }
  }
}

}  // namespace
}  // namespace norvalet::ui
