// The back stage of one image: its lines recognised, cut at column gaps into
// pieces, put into reading order, and mapped back into the caller's image with coordinates
// and scores rounded through text.
#pragma once

#include <vector>

#include "recognizer/lite/engine/det_box.h"
#include "recognizer/lite/engine/front.h"
#include "recognizer/lite/engine/recognition.h"
#include "recognizer/lite/lite_engine.h"

namespace tavix::vesk {

struct LinePiece {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  std::string text;
  std::vector<RecToken> tokens;
};

struct BackTimes {
  double rec_ms = 0.0;
  double split_ms = 0.0;
  double order_ms = 0.0;
};

// A monotonic clock in milliseconds.
double NowMs();
// value printed with "%.*f" at the precision and read back.
double RoundThroughText(double value, int precision);

std::vector<std::vector<double>> FindColumnGaps(const std::vector<DetBox>& boxes,
                                                const std::vector<RecResult>& results,
                                                const LiteVocab& vocab);
std::vector<LinePiece> SplitLine(const DetBox& box, const std::vector<RecToken>& tokens,
                                 double gap_factor, std::vector<double> gaps,
                                 const LiteVocab& vocab);
// times (when not null) receives this call's rec, split and order milliseconds.
class OrderNet;
std::vector<LiteLine> RunBack(const RecognitionModels& models, const OrderNet* order,
                              bool box_round, const Front& front, BackTimes* times);

}  // namespace tavix::vesk
