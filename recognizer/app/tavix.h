/* The C interface of the OCR engine exported by libtavix.so. Record layouts are part of the
 * interface: a caller may pass a shorter options record and states its length in struct_size. */
#ifndef NORVALET_RECOGNIZER_APP_TAVIX_H_
#define NORVALET_RECOGNIZER_APP_TAVIX_H_

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TAVIX_API __attribute__((visibility("default")))
#else
#define TAVIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { TAVIX_MODEL_AUTO = 0, TAVIX_MODEL_DIRUV = 1, TAVIX_MODEL_LITE = 2 };
enum { TAVIX_TASK_DET = 1, TAVIX_TASK_REC = 2 };

typedef struct tavix_options {
  uint32_t struct_size;
  int32_t backend;
  float det_thresh;
  float box_thresh;
  float unclip_ratio;
  int32_t det_max_side;
  int32_t rec_height;
  int32_t rec_max_width;
  int32_t rec_batch_size;
  int32_t reserved1;
  int32_t threads;
  int32_t hybrid_threads;
  int32_t det_batch_size;
  int32_t thread_budget;
  int32_t batch_threads;
  int32_t det_limit_type;
  float det_mean[3];
  float det_std[3];
  float rec_mean[3];
  float rec_std[3];
  int32_t det_dilate;
  int32_t max_candidates;
  int32_t vulkan_device;
  int32_t rec_fast;
  int32_t model_type;
} tavix_options;

typedef struct tavix_handle tavix_handle;

typedef struct tavix_image {
  int32_t width;
  int32_t height;
  uint8_t* rgb;
} tavix_image;

typedef struct tavix_result {
  char* text;
  float score;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  float points[8];
  uint32_t reserved_zero;
} tavix_result;

typedef struct tavix_result_list {
  tavix_result* items;
  uint64_t count;
} tavix_result_list;

typedef struct tavix_backend_info {
  int32_t info_flag0;
  int32_t info_flag1;
  int32_t info_flag2; /* a complete GPU graph is available */
  char info_text[256];
  uint64_t info_value;
} tavix_backend_info;

typedef struct tavix_cpu_info {
  int32_t cpu_flag0;
  int32_t cpu_flag1;
  int32_t cpu_flag2;
  int32_t has_avx2;
  int32_t has_avx512;
  int32_t has_neon;
  int32_t kernel_threads;
  char isa[16];
} tavix_cpu_info;

/* Handles, options and errors. Status-returning calls give 0 on success, 1 for an invalid
 * argument, 3 for an unreadable input file, 4 for an engine error, 5 when out of memory and 6
 * for a request the backend does not support; every failure sets the thread's last error. */
TAVIX_API void tavix_options_init(tavix_options* opts);
TAVIX_API void tavix_options_init_ex(tavix_options* opts, size_t size);
TAVIX_API tavix_handle* tavix_create(const char* det_model, const char* rec_model,
                                     const char* dict_path, const tavix_options* opts);
TAVIX_API void tavix_destroy(tavix_handle* h);
TAVIX_API const char* tavix_last_error(void);

/* Recognition calls and results. */
TAVIX_API int tavix_recognize(tavix_handle* h, const tavix_image* image, tavix_result_list* out);
TAVIX_API int tavix_run(tavix_handle* h, const tavix_image* image, unsigned tasks,
                        tavix_result_list* out);
TAVIX_API int tavix_recognize_batch(tavix_handle* h, const tavix_image* images, size_t count,
                                    tavix_result_list* outs);
TAVIX_API void tavix_result_free(tavix_result_list* list);
TAVIX_API int tavix_set_det_thresholds(tavix_handle* h, float det_thresh, float box_thresh,
                                       float unclip_ratio);
TAVIX_API int tavix_load_ppm(const char* path, tavix_image* out);
TAVIX_API void tavix_image_free(tavix_image* image);
TAVIX_API int tavix_resize_linear_rgb(const uint8_t* src, int src_w, int src_h, uint8_t* dst,
                                      int dst_w, int dst_h);

/* Backend queries and GPU requests. This engine has no GPU backend: every GPU question answers
 * no and all inference runs on the CPU. */
TAVIX_API int tavix_active_backend(tavix_handle* h);
TAVIX_API const char* tavix_backend_note(tavix_handle* h);
TAVIX_API int tavix_metal_available(void);
TAVIX_API void tavix_query_backend_info(tavix_backend_info* out);
TAVIX_API void tavix_query_cpu_info(tavix_cpu_info* out);
TAVIX_API void tavix_request_vulkan_device(int index);
TAVIX_API int tavix_vulkan_validation_error_count(void);

#ifdef __cplusplus
}
#endif

#endif /* NORVALET_RECOGNIZER_APP_TAVIX_H_ */
