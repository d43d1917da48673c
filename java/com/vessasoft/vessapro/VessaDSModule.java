// The registration of a data-source module from Java.
package com.vessasoft.vessapro;

public class VessaDSModule {
  public native void registerDSModule(String name, String methodName, int flags, String description, String extra);
}
