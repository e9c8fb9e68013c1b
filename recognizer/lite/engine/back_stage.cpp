/*
 * Turns the front stage's boxes into text lines in reading order. RunBack recognizes each box,
 * finds column gaps across all boxes, cuts lines into pieces, orders the pieces and turns their
 * boxes back when the page has an angle. Boxes, results and gaps share one index; piece boxes,
 * texts and scores share another, the one ReadingOrder returns, so each group must grow in step.
 * Output coordinates and scores are rounded by way of decimal text.
 */
#include "recognizer/lite/engine/back_stage.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/lite/engine/c_number.h"
#include "recognizer/lite/engine/reading_order.h"
#include "recognizer/lite/engine/text_assembly.h"
#include "recognizer/lite/engine/utf8.h"

namespace tavix::vesk {
namespace {

// The floor of 1 keeps every distance threshold derived from the height positive, even for a flat
// or inverted box.
double LineHeight(const DetBox& box) {
  const double h = static_cast<double>(box.y1 - box.y0);
  return h > 1.0 ? h : 1.0;  // NaN counts as 1 too
}

}  // namespace

// A steady clock, so only differences between two calls mean anything, and changes to the wall
// clock do not disturb them.
double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The result is the double nearest to the printed decimal: 12.34 at precision 1 prints as "12.3"
// and returns 12.3. The printed text has to fit in 63 characters.
double RoundThroughText(double value, int precision) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", precision, value);
  return StrtodC(text, nullptr);
}

// Looks for distances within a line that other boxes' edges confirm as a column break. With h = 20
// and tokens at 100 and 140, the distance 40 exceeds 32; the expected edges are 107 and 133, and a
// box counts if its right or left edge lies within 10 of the matching one. Three such boxes give a
// gap at 120.
std::vector<std::vector<double>> FindColumnGaps(const std::vector<DetBox>& boxes,
                                                const std::vector<RecResult>& results,
                                                const LiteVocab& vocab) {
  std::vector<std::vector<double>> gaps(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const double h = LineHeight(boxes[i]);
    std::vector<double> xs;
    for (const RecToken& t : results[i].tokens) {
      if (!IsSpaceToken(t, vocab)) xs.push_back(t.x);
    }
    for (size_t j = 1; j < xs.size(); ++j) {
      const double c = xs[j - 1], d = xs[j];
      // Written as a negation so that a NaN distance is skipped too.
      if (!(d - c > 1.6 * h)) continue;
      const float right_of_left = static_cast<float>(c + 0.35 * h);
      const float left_of_right = static_cast<float>(d - 0.35 * h);
      const float half = static_cast<float>(0.5 * h);
      int count = 0;
      for (size_t k = 0; k < boxes.size(); ++k) {
        if (k == i) continue;
        // A box that matches on both sides still counts once. Vertical position plays no part, so
        // boxes anywhere on the page can support the gap.
        if (std::fabs(boxes[k].x1 - right_of_left) < half ||
            std::fabs(boxes[k].x0 - left_of_right) < half) {
          ++count;
        }
      }
      if (count >= 3) gaps[i].push_back((c + d) * 0.5);
    }
  }
  return gaps;
}

// Cuts between two neighbouring non-space tokens when they are more than gap_factor line heights
// apart or a gap lies strictly between them. With h = 20 and factor 3, tokens at 100 and 140 stay
// together by distance but are cut by a gap at 120.
std::vector<LinePiece> SplitLine(const DetBox& box, const std::vector<RecToken>& tokens,
                                 double gap_factor, std::vector<double> gaps,
                                 const LiteVocab& vocab) {
  const double h = LineHeight(box);
  std::sort(gaps.begin(), gaps.end());
  std::vector<std::vector<RecToken>> segments(1);
  bool have_previous = false;
  double p = 0.0;
  for (const RecToken& t : tokens) {
    // A space stays with the segment on its left and does not move p, so distances run between
    // visible tokens.
    if (IsSpaceToken(t, vocab)) {
      segments.back().push_back(t);
      continue;
    }
    if (have_previous) {
      bool cut = t.x - p > h * gap_factor;
      for (double g : gaps) cut = cut || (p < g && g < t.x);
      if (cut) segments.emplace_back();
    }
    have_previous = true;
    p = t.x;
    segments.back().push_back(t);
  }
  std::vector<LinePiece> pieces;
  // An uncut line keeps its full box and untrimmed text, and is returned even when empty; RunBack
  // drops empty texts later.
  if (segments.size() == 1) {
    LinePiece piece;
    piece.x0 = box.x0, piece.y0 = box.y0, piece.x1 = box.x1, piece.y1 = box.y1;
    piece.text = TokensToText(tokens, vocab);
    piece.tokens = tokens;
    pieces.push_back(std::move(piece));
    return pieces;
  }
  for (std::vector<RecToken>& segment : segments) {
    const std::string text = Utf32ToUtf8(TrimSpaces(Utf8ToUtf32(TokensToText(segment, vocab))));
    std::vector<double> xs;
    for (const RecToken& t : segment) {
      if (!IsSpaceToken(t, vocab)) xs.push_back(t.x);
    }
    // Also guards the dereferences below, which need at least one non-space token.
    if (text.empty() || xs.empty()) continue;
    const double lo = *std::min_element(xs.begin(), xs.end());
    const double hi = *std::max_element(xs.begin(), xs.end());
    const float left = static_cast<float>(lo - 0.35 * h);
    const float right = static_cast<float>(hi + 0.35 * h);
    LinePiece piece;
    // The NaN test is needed because std::max returns its first argument when the comparison is
    // false, which would let NaN through. Otherwise, tokens from 100 to 140 with h = 20 give 93 to
    // 147, held inside the line's box.
    piece.x0 = std::isnan(left) ? box.x0 : std::max(left, box.x0);
    piece.y0 = box.y0;
    piece.x1 = std::isnan(right) ? box.x1 : std::min(right, box.x1);
    piece.y1 = box.y1;
    piece.text = text;
    piece.tokens = std::move(segment);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<LiteLine> RunBack(const RecognitionModels& models, const OrderNet* order,
                              bool box_round, const Front& front, BackTimes* times) {
  const double t0 = NowMs();
  const std::vector<RecResult> results =
      RecognizeLines(models, front.gray, front.width, front.height, front.boxes);
  const double t1 = NowMs();
  std::vector<PieceBox> piece_boxes;
  std::vector<std::string> texts;
  std::vector<double> scores;
  // Without boxes the vocabulary is never dereferenced, and ReadingOrder receives empty lists.
  if (!front.boxes.empty()) {
    const std::vector<std::vector<double>> gaps =
        FindColumnGaps(front.boxes, results, *models.vocab);
    for (size_t i = 0; i < front.boxes.size(); ++i) {
      for (LinePiece& piece :
           SplitLine(front.boxes[i], results[i].tokens, 3.0, gaps[i], *models.vocab)) {
        piece_boxes.push_back({piece.x0, piece.y0, piece.x1, piece.y1});
        texts.push_back(std::move(piece.text));
        // Pieces have no score of their own; each takes that of the whole line.
        scores.push_back(results[i].score);
      }
    }
  }
  const double t2 = NowMs();
  const std::vector<int> ordered =
      ReadingOrder(piece_boxes, texts, front.width, front.height, box_round, order);
  const double t3 = NowMs();
  if (times != nullptr) {
    times->rec_ms = t1 - t0;
    times->split_ms = t2 - t1;
    times->order_ms = t3 - t2;
  }
  double m[6] = {1, 0, 0, 0, 1, 0};
  if (front.angle != 0.0) {
    tavix_img_rotation_matrix(front.width * 0.5, front.height * 0.5, -front.angle, 1.0, -1, m);
  }
  const double w = front.width, h = front.height;
  std::vector<LiteLine> lines;
  for (int k : ordered) {
    // Empty texts are dropped only after ordering, since removing them earlier from one list would
    // shift the indices.
    if (texts[k].empty()) continue;
    const PieceBox& b = piece_boxes[k];
    double x0 = RoundThroughText(b[0], 1), y0 = RoundThroughText(b[1], 1);
    double x1 = RoundThroughText(b[2], 1), y1 = RoundThroughText(b[3], 1);
    if (front.angle != 0.0) {
      // Takes the upright box around the four turned corners, so it can grow: 100 x 20 turned by
      // 10 degrees becomes about 102 x 37.
      double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
      const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
      for (const auto& c : corners) {
        const double px = m[0] * c[0] + m[1] * c[1] + m[2];
        const double py = m[3] * c[0] + m[4] * c[1] + m[5];
        min_x = std::min(min_x, px), max_x = std::max(max_x, px);
        min_y = std::min(min_y, py), max_y = std::max(max_y, py);
      }
      // Clamped to the page, then rounded again because the rotation brings back further decimals.
      x0 = RoundThroughText(std::min(std::max(0.0, min_x), w), 1);
      y0 = RoundThroughText(std::min(std::max(0.0, min_y), h), 1);
      x1 = RoundThroughText(std::min(std::max(0.0, max_x), w), 1);
      y1 = RoundThroughText(std::min(std::max(0.0, max_y), h), 1);
    }
    LiteLine line;
    line.x0 = static_cast<float>(x0), line.y0 = static_cast<float>(y0);
    line.x1 = static_cast<float>(x1), line.y1 = static_cast<float>(y1);
    line.text = texts[k];
    line.score = static_cast<float>(RoundThroughText(scores[k], 4));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tavix::vesk
