# The layers of the project's folders. Each folder's library may link only the folders it is
# allowed here, and its sources may include only from those folders and its own: a lower library
# never sees a higher one. Checked when the project is configured, from each library's links and
# from a scan of its sources' #include lines, so that a wrong edge fails the configuration and
# names itself. The allowed edges go one way only, and the check of cycles keeps them so.

# folder: the folders its library may link.
set(IPND_FOLDER_LINKS
    "core:"
    "link:core"
    "testframes:"
    "replay:core"
    "report:core"
    "metrics:report,core"
    "run:report,link,replay,core"
    "cli:metrics,run,report,replay,testframes,link,core"
    "gui:replay,testframes,link,core"
    "receiver:metrics,link,core"
    "app:cli,gui,run,report,replay,testframes,link,core")

# The library each folder builds; app builds programs, not a library.
function(ipnd_folder_target folder out)
    if(folder STREQUAL "app")
        set(${out} "ipnd-testgen;ipnd-testgen-window" PARENT_SCOPE)
    else()
        set(${out} ipnd${folder} PARENT_SCOPE)
    endif()
endfunction()

function(ipnd_check_folder_links)
    set(folders)
    foreach(entry IN LISTS IPND_FOLDER_LINKS)
        string(REPLACE ":" ";" parts "${entry}")
        list(GET parts 0 folder)
        list(APPEND folders ${folder})
    endforeach()
    # Which folder a target of ours is: ipndcore is core's.
    set(ourTargets)
    foreach(folder IN LISTS folders)
        ipnd_folder_target(${folder} targets)
        foreach(target IN LISTS targets)
            set(folderOf_${target} ${folder})
            list(APPEND ourTargets ${target})
        endforeach()
    endforeach()

    foreach(entry IN LISTS IPND_FOLDER_LINKS)
        string(REPLACE ":" ";" parts "${entry}")
        list(GET parts 0 folder)
        set(allowed)
        list(LENGTH parts partCount)
        if(partCount GREATER 1)
            list(GET parts 1 allowedText)
            string(REPLACE "," ";" allowed "${allowedText}")
        endif()
        set(allowed_${folder} ${allowed})

        # The links, direct and of the interface.
        ipnd_folder_target(${folder} targets)
        foreach(target IN LISTS targets)
            if(NOT TARGET ${target})
                message(FATAL_ERROR "The folder ${folder} has no target ${target}")
            endif()
            get_target_property(links ${target} LINK_LIBRARIES)
            get_target_property(interfaceLinks ${target} INTERFACE_LINK_LIBRARIES)
            foreach(link IN LISTS links interfaceLinks)
                if(link IN_LIST ourTargets)
                    set(linked ${folderOf_${link}})
                    if(NOT linked STREQUAL folder AND NOT linked IN_LIST allowed)
                        message(FATAL_ERROR "${target} links ${link}: the folder ${folder} may link only: ${allowed}")
                    endif()
                endif()
            endforeach()
        endforeach()

        # The includes of its sources: "other/Header.h" names the folder other.
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        foreach(source IN LISTS sources)
            file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
            foreach(line IN LISTS includes)
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/.*" "\\1" included "${line}")
                if(included IN_LIST folders AND NOT included STREQUAL folder AND NOT included IN_LIST allowed)
                    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
                    message(FATAL_ERROR "${shown} includes from ${included}/: the folder ${folder} may include only from: ${allowed}")
                endif()
            endforeach()
        endforeach()
    endforeach()

    # The allowed edges may not go round in a circle.
    foreach(start IN LISTS folders)
        set(queue ${allowed_${start}})
        set(seen)
        while(queue)
            list(POP_FRONT queue next)
            if(next STREQUAL start)
                message(FATAL_ERROR "The folders ${start} and ${seen} are allowed to link in a circle")
            endif()
            if(NOT next IN_LIST seen)
                list(APPEND seen ${next})
                list(APPEND queue ${allowed_${next}})
            endif()
        endwhile()
    endforeach()
endfunction()
