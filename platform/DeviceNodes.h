#pragma once
// What the machine's device nodes say beyond libburn's scan: where a drive's medium is mounted,
// and which optical drives are present but closed to this user (libburn's scan skips a drive it
// cannot open for reading and writing, so without this the user learns only that no recorder
// was found). Any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

namespace zel {

inline constexpr char kMountTable[] = "/proc/self/mounts";
inline constexpr char kDeviceFolder[] = "/dev";

// The mount points of `device` (a device node, compared after resolving links) in the mount
// table `mounts` (the format of /proc/self/mounts), in table order; empty when none.
QStringList MountPointsOf(const QString& device, const QByteArray& mounts = kMountTable);

struct ClosedDeviceNode {
  QString path;     // the node, e.g. /dev/sr0
  QString owner;    // user name, or the number when the user is unknown
  QString group;    // group name, or the number
  mode_t mode = 0;  // permission bits
};

// The optical drives' nodes of `folder` (the kernel's names sr0, sr1, ..., which udev creates for
// every optical drive) that this process may not open for reading and writing, by name order.
std::vector<ClosedDeviceNode> FindClosedOpticalNodes(const QByteArray& folder);

// "/dev/sr0 (owner root, group cdrom, mode 0660)".
QString DescribeNode(const ClosedDeviceNode& node);

// The folder of the machine's device nodes: /dev unless a test replaced it.
QByteArray DeviceFolder();

namespace device_nodes_testing {
// Replaces the folder DeviceFolder names (empty: /dev again).
void SetDeviceFolder(const QByteArray& folder);
}  // namespace device_nodes_testing

}  // namespace zel
