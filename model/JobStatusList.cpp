/*
 * Gathers shared JobStatus pointers in order and moves them to binary or JSON; each status's own
 * methods do the locking, and the list has none.
 */
#include "model/JobStatusList.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/JsonSerializer.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

JobStatusList::JobStatusList() = default;

JobStatusList::JobStatusList(std::unordered_map<std::string, std::shared_ptr<JobStatus>> jobStatuses) {
    // Goes through addJobStatus, so a null value in the map throws out of the constructor.
    for (const auto& entry : jobStatuses) addJobStatus(entry.second);
}

JobStatusList::JobStatusList(const JobStatusList& other) : Entity(other), _jobStatusList(other._jobStatusList) {}

JobStatusList::~JobStatusList() = default;

void JobStatusList::addJobStatus(const std::shared_ptr<JobStatus>& jobStatus) {
    if (!jobStatus) throw Poco::Exception("Failed add job status. Job status is empty");
    _jobStatusList.push_back(jobStatus);
}

std::shared_ptr<JobStatusList> JobStatusList::getCopy() const {
    auto copy = std::make_shared<JobStatusList>();
    // Each status is replaced by its getCopy, so the new list shares no JobStatus object with this
    // one.
    for (const auto& jobStatus : _jobStatusList) copy->_jobStatusList.push_back(jobStatus->getCopy());
    return copy;
}

void JobStatusList::serializeBinary(std::ostream& out, bool networkByteOrder) {
    // A temporary parser writes the count and is destroyed before the statuses write.
    BinaryParser(out, networkByteOrder).serialize(static_cast<int>(_jobStatusList.size()));
    for (const auto& jobStatus : _jobStatusList) jobStatus->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<JobStatusList> JobStatusList::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<JobStatusList>());
    int count = 0;
    BinaryParser(in, networkByteOrder).deserialize(count);
    auto list = std::make_shared<JobStatusList>();
    for (int i = 0; i < count; ++i) {
        // Each entry is charged to the budget before it is read; the count field alone reserves
        // nothing.
        ReadBudget::owe(ReadBudget::kListEntry);
        list->addJobStatus(JobStatus::deserializeBinary(in, networkByteOrder));
    }
    return list;
}

std::string JobStatusList::toJSON() { return JsonSerializer::text(*this); }

std::string JobStatusList::toListJSON() const {
    return JsonSerializer::text(*this, &JsonSerializer::serializeJobStatusSummaries);
}

}  // namespace VEXA_NS
