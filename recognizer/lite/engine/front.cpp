/*
 * Straightens a gray page and detects its text lines. RunFront estimates the skew on a copy scaled
 * to 800 pixels, turns the full page when the angle is large enough, and only then detects, so the
 * boxes belong to the returned gray page and not to the one passed in. The estimate is a search:
 * ScoreSkewAngles shares candidate angles among threads, first coarsely and then finely around the
 * winner.
 */
#include "recognizer/lite/engine/front.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/lite/engine/detection.h"
#include "recognizer/lite/engine/pairwise_sum.h"

namespace tavix::vesk {
namespace {

// Scoring and the final turn both build their matrix here, so the best-scoring angle can be
// applied as it is, without flipping its sign.
void Rotation(double cx, double cy, double angle, double m[6]) {
  tavix_img_rotation_matrix(cx, cy, angle, 1.0, -1, m);
}

// Points into the frame of ScoreSkewAngles, which must outlive the workers. next hands out each
// angle index once, so each score slot has one writer and needs no lock.
struct SkewJob {
  const std::vector<float>* ink;
  int sw, sh;
  double cx, cy;
  const std::vector<double>* angles;
  std::vector<double>* scores;
  std::atomic<size_t>* next;
  int threads;
};

void ScoreSkewWorker(const SkewJob& job) {
  if (job.threads > 1) tavix_img_set_local_threads(1);
  const size_t pixels = static_cast<size_t>(job.sw) * job.sh;
  std::vector<float> rotated(pixels), rows(job.sh), diffs(job.sh > 1 ? job.sh - 1 : 0);
  for (;;) {
    const size_t k = job.next->fetch_add(1);
    if (k >= job.angles->size()) break;
    double m[6];
    Rotation(job.cx, job.cy, (*job.angles)[k], m);
    tavix_img_warp_affine(job.ink->data(), job.sw, job.sh, rotated.data(), job.sw, job.sh, m, 1, 0,
                          0.0, 0, -1);
    for (int y = 0; y < job.sh; ++y)
      rows[y] = PairwiseSum(rotated.data() + static_cast<size_t>(y) * job.sw, job.sw);
    // Level text makes row sums jump between inked and blank, while a tilt evens them out. Sums of
    // 0, 10, 0 score 200, but 3, 4, 3 score only 2.
    for (int y = 0; y + 1 < job.sh; ++y) {
      const float d = rows[y + 1] - rows[y];
      diffs[y] = d * d;
    }
    (*job.scores)[k] = static_cast<double>(PairwiseSum(diffs.data(), diffs.size()));
  }
  // The calling thread is a worker too, so its setting must be put back before it returns to other
  // work.
  if (job.threads > 1) tavix_img_set_local_threads(0);
}

double MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

std::vector<double> AngleRange(double start, double stop, double step) {
  // For -5 to 5.000001 by 0.5 this is ceil(20.000002) = 21 angles; the small excess in stop is
  // what keeps 5 in the range.
  const double count = std::ceil((stop - start) / step);
  const int n = count > 0 ? static_cast<int>(count) : 0;
  std::vector<double> out;
  out.reserve(n);
  // The step as rounded next to start, so later values can differ from start + i * step in the
  // last bits.
  const double d = (start + step) - start;
  for (int i = 0; i < n; ++i) {
    if (i == 0) {
      out.push_back(start);
    } else if (i == 1) {
      out.push_back(start + step);
    } else {
      out.push_back(i * d + start);
    }
  }
  return out;
}

double ScoreSkewAngles(const std::vector<float>& ink, int sw, int sh, double cx, double cy,
                       const std::vector<double>& angles) {
  const int n = static_cast<int>(angles.size());
  std::vector<double> scores(n, 0.0);
  std::atomic<size_t> next{0};
  int T = std::min(tavix_img_get_threads(), n);
  if (T < 2) T = 1;
  const SkewJob job{&ink, sw, sh, cx, cy, &angles, &scores, &next, T};
  std::vector<std::thread> threads;
  try {
    for (int t = 1; t < T; ++t) threads.emplace_back(ScoreSkewWorker, std::cref(job));
  } catch (...) {
    // The started threads still read this frame: let them finish before leaving it.
    for (std::thread& t : threads) t.join();
    throw;
  }
  ScoreSkewWorker(job);
  for (std::thread& t : threads) t.join();
  double best_angle = n > 0 ? angles[0] : 0.0, best = n > 0 ? scores[0] : 0.0;
  for (int k = 1; k < n; ++k) {
    // Strictly greater, so among equal scores the earliest angle wins, whatever order the threads
    // finished in.
    if (scores[k] > best) {
      best = scores[k];
      best_angle = angles[k];
    }
  }
  return best_angle;
}

double EstimateSkew(const std::vector<uint8_t>& gray, int width, int height) {
  const double s = 800.0 / std::max(width, height);
  const int sw = std::max(1, static_cast<int>(std::nearbyint(width * s)));
  const int sh = std::max(1, static_cast<int>(std::nearbyint(height * s)));
  std::vector<uint8_t> small(static_cast<size_t>(sw) * sh);
  tavix_img_resize_u8(gray.data(), width, height, small.data(), sw, sh, 3, -1);
  std::vector<float> ink(small.size());
  for (size_t i = 0; i < small.size(); ++i) ink[i] = (255.0f - small[i]) / 255.0f;
  const float mean = PairwiseSum(ink.data(), ink.size()) / static_cast<float>(ink.size());
  // With mean ink below 0.3% the page is taken as level and the search is skipped.
  if (mean < 0.003f) return 0.0;
  const double cx = sw * 0.5, cy = sh * 0.5;
  const double best = ScoreSkewAngles(ink, sw, sh, cx, cy, AngleRange(-5.0, 5.000001, 0.5));
  // Eleven angles from half a degree below the coarse winner to half a degree above, so the result
  // can reach about 5.5 either way.
  return ScoreSkewAngles(ink, sw, sh, cx, cy, AngleRange(best - 0.5, (best + 0.5) + 1e-6, 0.1));
}

Front RunFront(const DetNet& det, int det_long_side, std::vector<uint8_t> gray, int width,
               int height, FrontTimes* times) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  const double angle = EstimateSkew(gray, width, height);
  const Clock::time_point t1 = Clock::now();
  Front front;
  front.width = width;
  front.height = height;
  // An estimate of 0.2, say, leaves both the pixels and front.angle untouched.
  if (std::fabs(angle) >= 0.3) {
    double m[6];
    Rotation(width * 0.5, height * 0.5, angle, m);
    std::vector<uint8_t> rotated(gray.size());
    tavix_img_warp_affine(gray.data(), width, height, rotated.data(), width, height, m, 0, 1, 0.0,
                          0, -1);
    gray = std::move(rotated);
    front.angle = angle;
  }
  const Clock::time_point t2 = Clock::now();
  front.boxes = DetectPage(det, det_long_side, gray, width, height);
  // Times are added to what the caller passed in, so one FrontTimes can sum several pages.
  if (times != nullptr) {
    times->skew_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    times->rotate_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    times->det_ms += MsSince(t2);
  }
  front.gray = std::move(gray);
  return front;
}

}  // namespace tavix::vesk
