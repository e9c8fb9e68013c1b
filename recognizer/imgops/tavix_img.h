/* The exported image operations of libtavix.so: thread settings and raw-buffer operations. */
#ifndef NORVALET_RECOGNIZER_IMGOPS_TAVIX_IMG_H_
#define NORVALET_RECOGNIZER_IMGOPS_TAVIX_IMG_H_

#if defined(__GNUC__)
#define TAVIX_IMG_API __attribute__((visibility("default")))
#else
#define TAVIX_IMG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

TAVIX_IMG_API int tavix_img_get_threads(void);
TAVIX_IMG_API int tavix_img_set_threads(int requested);
TAVIX_IMG_API void tavix_img_set_local_threads(int n);

#ifdef __cplusplus
}
#endif

#endif /* NORVALET_RECOGNIZER_IMGOPS_TAVIX_IMG_H_ */
