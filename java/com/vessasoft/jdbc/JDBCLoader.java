// The loader of the JDBC data sources: the bridge makes one and calls
// registerVessaModule with the script's arguments, which reads the table
// jdbc_sources (name, driver class, URL, user, password) of the
// configuration database through StoreManExecute and registers one generic
// JDBC data source per row; arguments, when given, name the only rows to
// register. StoreManExecute runs one statement on that
// database and answers its rows (null when it could not run).
package com.vessasoft.jdbc;

import java.util.Arrays;
import java.util.List;

public class JDBCLoader {
  static final String kSourcesQuery = "SELECT name, driver, url, user, password FROM jdbc_sources ORDER BY name";

  public JDBCLoader() {}

  public static native String[][] StoreManExecute(String statement);

  public void registerVessaModule(String[] arguments) throws ClassNotFoundException {
    String[][] rows = StoreManExecute(kSourcesQuery);
    if (rows == null) return;
    List<String> only = arguments == null ? null : Arrays.asList(arguments);
    for (String[] row : rows) {
      if (row.length < 5 || (only != null && !only.contains(row[0]))) continue;
      if (!row[1].isEmpty()) Class.forName(row[1]);
      new GenericJDBCDataSource(row[2], row[3], row[4]).registerJDBCModule(row[0], "action", 0);
    }
  }
}
