#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ModelMaking.h"

/// The chessboard the camera-model panel looks for, kept in the element
/// `App`/`cam1`/`CameraModelBoard` of the configuration file: `Columns` and
/// `Rows` inner corners, `SquareSize` in millimetres. A file without the
/// element gets the board ocelix-camera-model assumes, 9 x 6 inner corners
/// of 20 mm; the element is added with the first change on the screen.
namespace ModelBoardSettings {

using Board = ModelMaking::Board;

/// The board of the file; a value that makes no board keeps its default
/// with one line saying so.
Board Read(const std::string& fileName);

/// Whether `name` is one of the screen's board elements ("BoardColumns",
/// "BoardRows", "BoardSquareSize").
bool IsBoardElement(const std::string& name);
/// Why the screen's `value` for `name` is refused (the line printed and shown
/// beside the field); empty when it is taken.
std::string RefusalOf(const std::string& name, double value);
/// `board` with the value of `name` set; the value must be one RefusalOf takes.
void Set(Board& board, const std::string& name, double value);
/// The board's values by screen element, in the screen's order.
std::vector<std::pair<std::string, double>> Values(const Board& board);

/// Stores the board in the file (one save); false when it cannot be saved.
bool Write(const std::string& fileName, const Board& board);

} // namespace ModelBoardSettings
