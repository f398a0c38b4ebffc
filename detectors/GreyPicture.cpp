/*
 * Makes 8-bit grey pictures; Copy delegates to Convert, which alone decides what input is
 * accepted.
 */
#include "GreyPicture.h"

#include <opencv2/imgproc.hpp>

#include "PictureBuffer.h"

namespace GreyPicture {

cv::Mat Copy(const cv::Mat& picture) {
    cv::Mat grey;
    // The result can be ignored: on refusal grey is left empty.
    Convert(picture, grey);
    return grey;
}

bool Convert(const cv::Mat& picture, cv::Mat& grey) {
    // cvtColor also takes 16-bit and float pictures and would return grey of that depth.
    if (picture.empty() || picture.depth() != CV_8U) {
        grey.release();
        return false;
    }
    switch (picture.channels()) {
    case 1:
        PictureBuffer::CopyInto(picture, grey);
        return true;
    case 3:
        PictureBuffer::Own(grey);
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        return true;
    case 4:
        PictureBuffer::Own(grey);
        cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
        return true;
    // A two-channel picture, for example, ends here.
    default:
        grey.release();
        return false;
    }
}

} // namespace GreyPicture
