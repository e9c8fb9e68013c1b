// The installed model files the engine's tests run, checked at configure time (models.cmake).
// The paths are defined in one generated file (model_paths.cpp.in), so a clone in another folder
// changes that file alone and every test object that names a model stays the same.
#pragma once

namespace tavix::onnx_test {

extern const char* const kDetectorModel;
extern const char* const kRecognizerModel;
extern const char* const kDictionary;

}  // namespace tavix::onnx_test
