# SPDX-License-Identifier: GPL-3.0-or-later
# Run by `cmake --install`: it lists in install_manifest.txt, after the files,
# the folders the install made for them, so that the uninstall can take those
# away too and leave every folder that was there before.

# Before anything is written: the given folders (relative to the prefix) that
# are missing, with their missing parents, and the folders that an earlier
# install from this build into the same prefix made and listed.
function(snowvane_note_folders_to_make program_dir build_dir)
    set(made)
    foreach(folder IN LISTS ARGN)
        cmake_path(SET path NORMALIZE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
        while(NOT EXISTS "${path}")
            list(APPEND made "${path}")
            cmake_path(GET path PARENT_PATH parent)
            if(parent STREQUAL path)
                break()
            endif()
            set(path "${parent}")
        endwhile()
    endforeach()
    if(CMAKE_INSTALL_COMPONENT)
        set(manifest "${build_dir}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
    else()
        set(manifest "${build_dir}/install_manifest.txt")
    endif()
    if(EXISTS "${manifest}")
        # That install was into this prefix if it wrote the executable here.
        cmake_path(SET executable NORMALIZE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${program_dir}/snowvane")
        file(STRINGS "${manifest}" listed)
        set(earlier)
        set(same_prefix FALSE)
        foreach(path IN LISTS listed)
            cmake_path(SET path NORMALIZE "${path}")
            if(path STREQUAL executable)
                set(same_prefix TRUE)
            elseif(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
                list(APPEND earlier "${path}")
            endif()
        endforeach()
        if(same_prefix)
            list(APPEND made ${earlier})
        endif()
    endif()
    set(snowvane_made_folders "${made}" PARENT_SCOPE)
endfunction()

# After every file: the noted folders that exist now, deepest first (a
# folder's path begins its children's, so it sorts after them).
function(snowvane_list_made_folders)
    set(made ${snowvane_made_folders})
    list(REMOVE_DUPLICATES made)
    list(SORT made ORDER DESCENDING)
    set(listed ${CMAKE_INSTALL_MANIFEST_FILES})
    foreach(folder IN LISTS made)
        if(IS_DIRECTORY "${folder}")
            list(APPEND listed "${folder}")
        endif()
    endforeach()
    set(CMAKE_INSTALL_MANIFEST_FILES "${listed}" PARENT_SCOPE)
endfunction()
