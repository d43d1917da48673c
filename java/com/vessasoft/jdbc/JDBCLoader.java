// The loader of the JDBC data sources: the bridge makes one and calls
// registerVessaModule with the script's arguments; StoreManExecute runs one
// statement on the configuration database and answers its rows (null when
// it could not run).
package com.vessasoft.jdbc;

public class JDBCLoader {
  public JDBCLoader() {}

  public static native String[][] StoreManExecute(String statement);

  public void registerVessaModule(String[] arguments) {}
}
