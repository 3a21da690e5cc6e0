# Fills DIST_DIR with what a maker ships, from the shipping build in BUILD_DIR:
#   MIGRATE.dll, MIGRATE.dll.debug, README.txt and SHA256SUMS (in the format of sha256sum).
#   cmake -DBUILD_DIR=... -DDIST_DIR=... -P MakeDist.cmake
file(REMOVE_RECURSE ${DIST_DIR})
file(MAKE_DIRECTORY ${DIST_DIR})
file(COPY_FILE ${BUILD_DIR}/MIGRATE.dll ${DIST_DIR}/MIGRATE.dll)
file(COPY_FILE ${BUILD_DIR}/MIGRATE.dll.debug ${DIST_DIR}/MIGRATE.dll.debug)
file(COPY_FILE ${BUILD_DIR}/dist-README.txt ${DIST_DIR}/README.txt)
set(sums "")
foreach(name MIGRATE.dll MIGRATE.dll.debug README.txt)
  file(SHA256 ${DIST_DIR}/${name} hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")
