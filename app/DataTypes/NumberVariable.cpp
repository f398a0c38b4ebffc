/*
 * Hands the name to the base class and stores the value.
 */
#include "DataTypes/NumberVariable.h"

namespace App::DataTypes {

NumberVariable::NumberVariable(const std::string& name, double value) : ProgramVariable(name), m_value(value) {}

} // namespace App::DataTypes
