// Blocking requests of AppClient: the tool pose and the robot program variables.

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "AppClient.h"

namespace App {

using DataTypes::Matrix44;
using DataTypes::NumberVariable;
using DataTypes::PositionVariable;
using VariablePosition = robotcontrolapp::ProgramVariable_ProgramVariablePosition;

namespace {

// Only the first six joints and three external axes exist on the app's side;
// missing values stay 0, surplus ones are ignored.
template <std::size_t N>
std::array<double, N> FirstValues(const google::protobuf::RepeatedField<double>& values) {
    std::array<double, N> result{};
    const std::size_t count = std::min<std::size_t>(N, static_cast<std::size_t>(values.size()));
    std::copy_n(values.begin(), count, result.begin());
    return result;
}

/// The variable a received message describes, or null for a message the app
/// cannot read (the reason is printed).
std::shared_ptr<DataTypes::ProgramVariable> ToVariable(const robotcontrolapp::ProgramVariable& message) {
    const std::string& name = message.name();
    switch (message.value_case()) {
    case robotcontrolapp::ProgramVariable::kNumber:
        return std::make_shared<NumberVariable>(name, message.number());
    case robotcontrolapp::ProgramVariable::kPosition:
        break;
    default:
        std::cerr << "received unknown variable type" << std::endl;
        return nullptr;
    }

    const VariablePosition& position = message.position();
    const auto external = FirstValues<3>(position.external_joints());
    switch (position.value_case()) {
    case VariablePosition::kRobotJoints:
        return std::make_shared<PositionVariable>(name, FirstValues<6>(position.robot_joints().joints()), external);
    case VariablePosition::kCartesian:
        return std::make_shared<PositionVariable>(name, Matrix44(position.cartesian()), external);
    case VariablePosition::kBoth:
        return std::make_shared<PositionVariable>(name, Matrix44(position.both().cartesian()),
                                                  FirstValues<6>(position.both().robot_joints().joints()), external);
    default:
        std::cerr << "received unknown variable value type" << std::endl;
        return nullptr;
    }
}

robotcontrolapp::ProgramVariable PositionMessage(const std::string& name, double e1, double e2, double e3) {
    robotcontrolapp::ProgramVariable variable;
    variable.set_name(name);
    auto* external = variable.mutable_position()->mutable_external_joints();
    for (const double e : {e1, e2, e3}) {
        external->Add(e);
    }
    return variable;
}

void AddJoints(robotcontrolapp::ProgramVariable_ProgramVariablePosition_Joints* joints,
               std::initializer_list<double> values) {
    for (const double j : values) {
        joints->add_joints(j);
    }
}

} // namespace

/// The call context of one blocking request: it carries the request's deadline
/// and is known to the client while the call is in flight, so a stop can cancel it.
class AppClient::InFlightRequest {
public:
    InFlightRequest(AppClient& client, const char* name) : m_client(client), m_name(name) {
        context.set_deadline(std::chrono::system_clock::now() + client.m_requestTimeout);
        client.RegisterRequest(&context);
    }
    ~InFlightRequest() { m_client.UnregisterRequest(&context); }
    InFlightRequest(const InFlightRequest&) = delete;
    InFlightRequest& operator=(const InFlightRequest&) = delete;

    /// The exception for a failed call: an expired deadline reads like any other
    /// failure; a call the stop cancelled says so instead of a bare "Cancelled".
    std::runtime_error Failure(const grpc::Status& status) const {
        const std::string reason = m_client.IsStopping() ? kAppStopping : status.error_message();
        return std::runtime_error("request " + m_name + " failed: " + reason);
    }

    grpc::ClientContext context;

private:
    AppClient& m_client;
    std::string m_name;
};

void AppClient::RegisterRequest(grpc::ClientContext* context) {
    std::scoped_lock lock(m_requestsMutex);
    // Checked under the lock that CancelRequests takes after setting the flag:
    // a request either sees the stop here or is cancelled by it.
    if (m_stopping) {
        throw std::runtime_error(kAppStopping);
    }
    m_requestContexts.insert(context);
}

void AppClient::UnregisterRequest(grpc::ClientContext* context) {
    std::scoped_lock lock(m_requestsMutex);
    m_requestContexts.erase(context);
}

void AppClient::CancelRequests() {
    std::scoped_lock lock(m_requestsMutex);
    for (grpc::ClientContext* context : m_requestContexts) {
        context->TryCancel();
    }
}

void AppClient::ThrowIfNotConnected() const {
    if (!IsConnected()) {
        throw std::runtime_error("not connected");
    }
}

Matrix44 AppClient::GetTcp() {
    ThrowIfNotConnected();
    InFlightRequest call(*this, "GetTCP");
    robotcontrolapp::GetTCPRequest request;
    request.set_app_name(m_appName);
    robotcontrolapp::Matrix44 reply;
    const grpc::Status status = m_stub->GetTCP(&call.context, request, &reply);
    if (!status.ok()) {
        throw call.Failure(status);
    }
    return Matrix44(reply);
}

std::map<std::string, std::shared_ptr<DataTypes::ProgramVariable>> AppClient::GetProgramVariables(
    const std::unordered_set<std::string>& names) {
    ThrowIfNotConnected();
    InFlightRequest call(*this, "GetProgramVariables");
    grpc::ClientContext& context = call.context;
    robotcontrolapp::ProgramVariablesRequest request;
    request.set_app_name(m_appName);
    for (const auto& name : names) {
        request.add_variable_names(name);
    }

    std::map<std::string, std::shared_ptr<DataTypes::ProgramVariable>> variables;
    const auto reader = m_stub->GetProgramVariables(&context, request);
    robotcontrolapp::ProgramVariable message;
    try {
        while (reader->Read(&message)) {
            if (auto variable = ToVariable(message)) {
                variables[message.name()] = std::move(variable);
            }
        }
    } catch (const std::exception&) {
        // A pose that cannot be converted ends the request; the call is
        // cancelled so the stream is not left open behind the exception.
        context.TryCancel();
        reader->Finish();
        throw;
    }
    // The final status is deliberately not checked: a failed call (also one
    // whose deadline passed) yields the variables read so far. Only a call the
    // stop cancelled fails, since what it read may be cut off anywhere.
    const grpc::Status status = reader->Finish();
    if (!status.ok() && IsStopping()) {
        throw call.Failure(status);
    }
    return variables;
}

std::shared_ptr<DataTypes::ProgramVariable> AppClient::GetProgramVariable(const std::string& name) {
    if (name.empty()) {
        throw std::runtime_error("requested variable with empty name");
    }
    auto variables = GetProgramVariables({name});
    const auto it = variables.find(name);
    if (it == variables.end()) {
        throw std::runtime_error("failed to get variable '" + name + "': variable does not exist");
    }
    return it->second;
}

std::shared_ptr<NumberVariable> AppClient::GetNumberVariable(const std::string& name) {
    auto number = std::dynamic_pointer_cast<NumberVariable>(GetProgramVariable(name));
    if (!number) {
        throw std::runtime_error("requested variable '" + name + "' is no number variable");
    }
    return number;
}

std::shared_ptr<PositionVariable> AppClient::GetPositionVariable(const std::string& name) {
    auto position = std::dynamic_pointer_cast<PositionVariable>(GetProgramVariable(name));
    if (!position) {
        throw std::runtime_error("requested variable '" + name + "' is no position variable");
    }
    return position;
}

void AppClient::SetProgramVariable(const robotcontrolapp::ProgramVariable& variable) {
    ThrowIfNotConnected();
    InFlightRequest call(*this, "SetProgramVariables");
    robotcontrolapp::SetProgramVariablesRequest request;
    request.set_app_name(m_appName);
    *request.add_variables() = variable;
    robotcontrolapp::SetProgramVariablesResponse reply;
    const grpc::Status status = m_stub->SetProgramVariables(&call.context, request, &reply);
    if (!status.ok()) {
        throw call.Failure(status);
    }
}

void AppClient::SetNumberVariable(const std::string& name, double value) {
    robotcontrolapp::ProgramVariable variable;
    variable.set_name(name);
    variable.set_number(value);
    SetProgramVariable(variable);
}

void AppClient::SetPositionVariable(const std::string& name, double j1, double j2, double j3, double j4, double j5,
                                    double j6, double e1, double e2, double e3) {
    robotcontrolapp::ProgramVariable variable = PositionMessage(name, e1, e2, e3);
    AddJoints(variable.mutable_position()->mutable_robot_joints(), {j1, j2, j3, j4, j5, j6});
    SetProgramVariable(variable);
}

void AppClient::SetPositionVariable(const std::string& name, Matrix44 pose, double e1, double e2, double e3) {
    robotcontrolapp::ProgramVariable variable = PositionMessage(name, e1, e2, e3);
    *variable.mutable_position()->mutable_cartesian() = pose.ToGrpc();
    SetProgramVariable(variable);
}

void AppClient::SetPositionVariable(const std::string& name, Matrix44 pose, double j1, double j2, double j3,
                                    double j4, double j5, double j6, double e1, double e2, double e3) {
    robotcontrolapp::ProgramVariable variable = PositionMessage(name, e1, e2, e3);
    auto* both = variable.mutable_position()->mutable_both();
    AddJoints(both->mutable_robot_joints(), {j1, j2, j3, j4, j5, j6});
    *both->mutable_cartesian() = pose.ToGrpc();
    SetProgramVariable(variable);
}

} // namespace App
