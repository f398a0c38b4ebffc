// Draws chessboard pictures as the simulation's camera sees them, for the
// browser test of the camera-model panel: a 640 x 480 camera, a board of
// 9 x 6 inner corners with 20 mm squares held in front of it in many poses.
//
// Usage: ocelix_board_pictures FOLDER COUNT
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "SyntheticCamera.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ocelix_board_pictures FOLDER COUNT" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    const cv::Size inner(9, 6);
    const double square = 20.0;
    std::filesystem::create_directories(folder);
    const Synthetic::Texture board = Synthetic::Chessboard(inner, square);
    const auto views = Synthetic::ChessboardViews(Synthetic::Camera::Ideal(), inner, square, count);
    for (size_t i = 0; i < views.size(); ++i) {
        const std::string name = folder + "/board" + std::to_string(100 + i) + ".png";
        if (!cv::imwrite(name, Synthetic::Render(views[i], board, 3, cv::Scalar::all(128)))) {
            std::cerr << "cannot write " << name << std::endl;
            return 1;
        }
    }
    return 0;
}
