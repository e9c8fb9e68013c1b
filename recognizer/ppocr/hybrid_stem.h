// The hybrid backend's offers of the detector stem to the GPU device: the whole stem, its first
// three convolutions, or its first convolution alone, each computed from the page's RGB bytes.
// An admission decides once per page size, network geometry and stem (and device), keeps that
// decision for the process, and when it is admitted runs the layers on the device for the real
// page; the detector graph then starts after the layers it covered. Without a device every
// admission answers false and detection runs wholly on the CPU. They never throw for an
// unusable model or device.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "recognizer/exec/det_stem.h"
#include "recognizer/model/graph.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix::detail {

// Normalisation, Conv.0, Conv.1, Conv.2 and the max-pool-concat-convolution; on true `result`
// holds the stem output and the names it stands for, as SeedStemValues takes them.
bool AdmitHybridRgbStem(const Image& page, const OCR::Options& options, const OnnxLite& det,
                        StemResult& result);

// Normalisation and Conv.0 to Conv.2; on true the Conv.0 and Conv.2 outputs and the names of
// the three convolutions' outputs.
struct Conv012Result {
  Tensor conv0;
  Tensor conv2;
  std::array<std::string, 3> names;
};
bool AdmitHybridRgbConv012(const Image& page, const OCR::Options& options, const OnnxLite& det,
                           Conv012Result& result);

// Normalisation and Conv.0; on true its output and the output's name.
bool AdmitHybridRgbConv0(const Image& page, const OCR::Options& options, const OnnxLite& det,
                         Tensor& output, std::string& name);

// The detector values an admitted Conv.012 or Conv.0 run leaves: the computed outputs and a
// one-element placeholder under "x" (and under the skipped Conv.1 output).
void SeedConv012Values(std::unordered_map<std::string, Tensor>& values, Conv012Result result);
void SeedConv0Values(std::unordered_map<std::string, Tensor>& values, Tensor output,
                     const std::string& name);

// The measurements' clock in nanoseconds (the steady clock unless a test installs another; null
// restores it); answers the clock it replaced. Tests only, while no detection runs.
using StemAdmissionClock = int64_t (*)();
StemAdmissionClock SetStemAdmissionClockForTest(StemAdmissionClock clock) noexcept;

}  // namespace tavix::detail
