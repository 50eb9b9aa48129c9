# Run by cpack once a package's files are in place: the archive gets
# install.sh at its top, which installs the unpacked layout for one user.
if(CPACK_GENERATOR STREQUAL "TGZ")
    foreach(dir IN LISTS CPACK_TEMPORARY_INSTALL_DIRECTORY)
        file(COPY "${ORVANE_INSTALL_SCRIPT}" DESTINATION "${dir}"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
endif()
