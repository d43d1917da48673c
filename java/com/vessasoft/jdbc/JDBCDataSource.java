// The base of data sources written in Java: registerJDBCModule hands this
// object and the name of its action method, of the signature
// int action(VessaCall call, int action, VessaValue value), to the bridge.
package com.vessasoft.jdbc;

public class JDBCDataSource {
  public native void registerJDBCModule(String name, String methodName, int flags);
}
