/* The exported image operations of libtavix.so: thread settings and raw-buffer operations. */
#ifndef NORVALET_RECOGNIZER_IMGOPS_TAVIX_IMG_H_
#define NORVALET_RECOGNIZER_IMGOPS_TAVIX_IMG_H_

#if defined(__GNUC__)
#define TAVIX_IMG_API __attribute__((visibility("default")))
#else
#define TAVIX_IMG_API
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

TAVIX_IMG_API int tavix_img_get_threads(void);
TAVIX_IMG_API int tavix_img_set_threads(int requested);
TAVIX_IMG_API void tavix_img_set_local_threads(int n);
/* Gray images; interpolation 1 linear, 3 area. 0 done, -1 bad arguments, -2 unknown method. */
TAVIX_IMG_API int tavix_img_resize_u8(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw,
                                      int dh, int interpolation, int flags);
/* m maps source to destination; gray or float images; 0 done, -1 bad arguments. */
TAVIX_IMG_API int tavix_img_warp_affine(const void* src, int sw, int sh, void* dst, int dw, int dh,
                                        const double m[6], int is_float, int border_mode,
                                        double border_value, int unroll, int mode_bits);
/* Writes six doubles; returns flag. */
TAVIX_IMG_API int tavix_img_rotation_matrix(double cx, double cy, double angle_deg, double scale,
                                            int flag, double out[6]);
TAVIX_IMG_API void tavix_img_rgb2gray(const uint8_t* rgb, int width, int height, int stride,
                                      uint8_t* gray);
/* Returns the label count including the background; stats gets min(max_stats, count) records. */
TAVIX_IMG_API int tavix_img_cc4(const uint8_t* img, int width, int height, int32_t* labels,
                                int32_t* stats, int max_stats);

#ifdef __cplusplus
}
#endif

#endif /* NORVALET_RECOGNIZER_IMGOPS_TAVIX_IMG_H_ */
