# The JDK that the Java bridge builds against: javac and jar for the Java
# interface classes, and JNI's headers and libraries for the module. Without
# a JAVA_HOME the JDK is the one whose javac is on the path, so that the
# headers, the VM and the compiler agree.
find_package(Java 17 REQUIRED COMPONENTS Development)
include(UseJava)
if(NOT DEFINED JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  get_filename_component(javac_path ${Java_JAVAC_EXECUTABLE} REALPATH)
  get_filename_component(javac_folder ${javac_path} DIRECTORY)
  get_filename_component(JAVA_HOME ${javac_folder} DIRECTORY)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)
get_filename_component(VESSA_JDK_HOME ${JAVA_INCLUDE_PATH} DIRECTORY)
find_library(VESSA_LIBJAVA java PATHS ${VESSA_JDK_HOME}/lib NO_DEFAULT_PATH REQUIRED)
find_library(VESSA_LIBJSIG jsig PATHS ${VESSA_JDK_HOME}/lib NO_DEFAULT_PATH REQUIRED)
