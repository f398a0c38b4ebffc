/*
 * Adds a publicly writable double to the named program variable base class.
 */
#pragma once

#include <string>

#include "DataTypes/ProgramVariable.h"

namespace App::DataTypes {

class NumberVariable : public ProgramVariable {
public:
    NumberVariable(const std::string& name, double value);

    double m_value;
};

} // namespace App::DataTypes
