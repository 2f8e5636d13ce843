#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Entity.h"
#include "model/JobStatus.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// A list of job statuses, in insertion order: the result store hands out every
// stored status this way. The list holds the stores' own JobStatus objects,
// which guard themselves.
//
// No lock of its own: built by one thread, then read.
class JobStatusList : public Entity {
public:
    JobStatusList();
    // The map's values, in the map's iteration order.
    explicit JobStatusList(std::unordered_map<std::string, std::shared_ptr<JobStatus>> jobStatuses);
    // Copies the pointers.
    JobStatusList(const JobStatusList& other);
    ~JobStatusList() override;

    JobStatusList& operator=(const JobStatusList&) = delete;

    // Appends; an empty pointer is refused with a Poco::Exception.
    void addJobStatus(const std::shared_ptr<JobStatus>& jobStatus);

    const std::vector<std::shared_ptr<JobStatus>>& getJobStatusList() const { return _jobStatusList; }

    // A new list of copies of every status.
    std::shared_ptr<JobStatusList> getCopy() const;

    // "list" of JobStatus forms, each from one reading of its status.
    std::string toJSON() override;
    // "list" of job summaries, without task statuses.
    std::string toListJSON() const;

    // The number of statuses (int32), then each status.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Codec failures propagate and nothing is returned.
    static std::shared_ptr<JobStatusList> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    std::vector<std::shared_ptr<JobStatus>> _jobStatusList;
};

}  // namespace VEXA_NS
