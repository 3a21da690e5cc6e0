/*
 * A stateless switch turns errno values into Windows statuses; several share one status, so the
 * errno cannot be recovered from the result.
 */
#include "host/status.h"

#include <cerrno>

DWORD ErrnoToWindows(int error, DWORD fallback) {
  switch (error) {
    // ENOENT also arises when a parent folder is missing; this case cannot tell, so a caller
    // needing ERROR_PATH_NOT_FOUND must check the folder itself.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP: return ERROR_ACCESS_DENIED;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    // The caller's fallback decides here, as for 0 and unlisted values.
    case EIO: return fallback;
    default: return fallback;
  }
}
