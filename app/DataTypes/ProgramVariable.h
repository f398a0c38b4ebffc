#pragma once

#include <string>

namespace App::DataTypes {

/// A robot program variable as the app reads it; the dynamic class tells its kind.
class ProgramVariable {
public:
    explicit ProgramVariable(const std::string& name);
    virtual ~ProgramVariable();

    std::string m_name;
};

} // namespace App::DataTypes
