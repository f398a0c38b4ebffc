/*
 * Stores the name and defines the virtual destructor for derived variables.
 */
#include "DataTypes/ProgramVariable.h"

namespace App::DataTypes {

ProgramVariable::ProgramVariable(const std::string& name) : m_name(name) {}

ProgramVariable::~ProgramVariable() = default;

} // namespace App::DataTypes
