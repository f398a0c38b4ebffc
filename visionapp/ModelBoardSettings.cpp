/*
 * Moves the chessboard's values between the configuration file, the screen and a Board, checking
 * them on the way in. One table, kFields, ties each value's screen name to its file attribute, its
 * check and its accessors, and the functions below walk it or look a name up in it. Read starts
 * from the default board and replaces the values that pass their check. For a value from the
 * screen, RefusalOf gives the reason to show, Set changes the board in memory and Write stores it.
 * Nothing is kept here between calls, so guarding a shared Board is the caller's task.
 */
#include "ModelBoardSettings.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "ConfigFile.h"

namespace ModelBoardSettings {

namespace {

const char* const kElement = "CameraModelBoard";

// 7 passes and 7.5 does not. NaN and infinity are ruled out first, and with the range check this
// makes the later conversion to int exact.
bool WholeCorners(double value) {
    return std::isfinite(value) && std::trunc(value) == value && value >= ModelMaking::kFewestCorners &&
           value <= ModelMaking::kMostCorners;
}

bool SquareSide(double value) {
    return std::isfinite(value) && value > 0.0 && value <= ModelMaking::kLargestSquare;
}

// A board value: its screen element, its attribute in the file, what it must be.
struct Field {
    const char* element;
    const char* attribute;
    const char* mustBe;
    // The setters do not check anything themselves, so this must have accepted a value before set
    // is called.
    bool (*takes)(double);
    double (*get)(const Board&);
    void (*set)(Board&, double);
};

// A new board value needs just a row here to be read, shown, checked and written. The limits in
// the texts are plain words, so they must be changed together with the constants the checks use.
const Field kFields[] = {
    {"BoardColumns", "Columns", "a whole number of inner corners from 2 to 100", WholeCorners,
     [](const Board& board) { return static_cast<double>(board.innerCorners.width); },
     [](Board& board, double value) { board.innerCorners.width = static_cast<int>(value); }},
    {"BoardRows", "Rows", "a whole number of inner corners from 2 to 100", WholeCorners,
     [](const Board& board) { return static_cast<double>(board.innerCorners.height); },
     [](Board& board, double value) { board.innerCorners.height = static_cast<int>(value); }},
    {"BoardSquareSize", "SquareSize", "a square side above 0 and up to 1000 mm", SquareSide,
     [](const Board& board) { return board.squareSize; },
     [](Board& board, double value) { board.squareSize = value; }},
};

// The pointer refers to the static table, so it stays valid; null means that no board value has
// this name.
const Field* FieldOf(const std::string& name) {
    for (const Field& field : kFields) {
        if (name == field.element) {
            return &field;
        }
    }
    return nullptr;
}

// A stream prints 7.5 as "7.5", where std::to_string would give "7.500000".
std::string Printed(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

Board Read(const std::string& fileName) {
    Board board;
    const auto read = [&board](const tinyxml2::XMLElement& element) {
        for (const Field& field : kFields) {
            const char* text = element.Attribute(field.attribute);
            if (text == nullptr) {
                continue;
            }
            double value = 0.0;
            // Text that is no number and a number out of range are treated alike: a message is
            // logged and this value keeps its default, while the other attributes are still read.
            if (element.QueryDoubleAttribute(field.attribute, &value) != tinyxml2::XML_SUCCESS || !field.takes(value)) {
                std::cerr << kElement << ": " << field.attribute << "=\"" << text << "\" is not " << field.mustBe
                          << "; using " << field.get(board) << std::endl;
                continue;
            }
            field.set(board, value);
        }
    };
    // An empty message: a file from before the panel has no element and
    // simply gets the default board.
    ConfigFile::Read(fileName, ConfigFile::CamMessage::Cam1, {{kElement, "", read}});
    return board;
}

bool IsBoardElement(const std::string& name) { return FieldOf(name) != nullptr; }

// An unknown name gives an empty answer too, so empty does not prove that the name exists;
// IsBoardElement tells that.
std::string RefusalOf(const std::string& name, double value) {
    const Field* field = FieldOf(name);
    if (field == nullptr || field->takes(value)) {
        return std::string();
    }
    return name + " refused: " + Printed(value) + " is not " + field->mustBe;
}

void Set(Board& board, const std::string& name, double value) {
    const Field* field = FieldOf(name);
    // The check is repeated here, so a Board cannot take a bad value even if RefusalOf was not
    // asked first; the call then changes nothing.
    if (field != nullptr && field->takes(value)) {
        field->set(board, value);
    }
}

std::vector<std::pair<std::string, double>> Values(const Board& board) {
    std::vector<std::pair<std::string, double>> values;
    for (const Field& field : kFields) {
        values.emplace_back(field.element, field.get(board));
    }
    return values;
}

bool Write(const std::string& fileName, const Board& board) {
    return ConfigFile::WriteAdding(fileName, kElement, [&board](tinyxml2::XMLElement& element) {
        for (const Field& field : kFields) {
            // Corner counts up to 100 are exact as a float; a square side keeps about seven
            // digits.
            ConfigFile::SetFloat(element, field.attribute, static_cast<float>(field.get(board)));
        }
    });
}

} // namespace ModelBoardSettings
