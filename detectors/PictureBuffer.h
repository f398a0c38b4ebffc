#pragma once

#include <opencv2/core.hpp>

// Pictures of the frame's size are kept from pass to pass and written over,
// so that a pass costs no fresh full-size buffers (and their page faults).
namespace PictureBuffer {

/// Readies `picture` to be written over: a buffer that another picture still
/// shares is let go first, so that writing gives this one its own buffer and
/// the other keeps its pixels; an unshared buffer is kept for reuse.
inline void Own(cv::Mat& picture) {
    if (picture.u != nullptr && picture.u->refcount > 1) {
        picture.release();
    }
}

/// `source` copied into `destination`, reusing the destination's buffer when
/// it is its own and has the right size.
inline void CopyInto(const cv::Mat& source, cv::Mat& destination) {
    if (source.data != nullptr && source.data == destination.data && source.size == destination.size &&
        source.type() == destination.type()) {
        return;
    }
    Own(destination);
    source.copyTo(destination);
}

} // namespace PictureBuffer
