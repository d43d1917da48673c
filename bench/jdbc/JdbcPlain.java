// The peer of jdbc_ds.vessa: the same single-row SELECTs by key over JDBC
// from a plain Java program, one connection, after as many to warm up.
// Prints "selects COUNT MICROSECONDS". Usage: java JdbcPlain.java URL N
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

public class JdbcPlain {
  static int selects(Connection c, int n) throws SQLException {
    int found = 0;
    for (int i = 1; i <= n; ++i) {
      // A statement per query, as the data source prepares one per action.
      try (PreparedStatement s = c.prepareStatement("SELECT id, v FROM t WHERE id = ?")) {
        s.setString(1, Integer.toString(i % 1000 + 1));
        try (ResultSet rows = s.executeQuery()) {
          while (rows.next()) {
            rows.getString(1);
            rows.getString(2);
            ++found;
          }
        }
      }
    }
    return found;
  }

  public static void main(String[] args) throws SQLException {
    int n = Integer.parseInt(args[1]);
    try (Connection c = DriverManager.getConnection(args[0], "sa", "")) {
      try (Statement s = c.createStatement()) {
        s.execute("CREATE TABLE t(id INT PRIMARY KEY, v VARCHAR(40))");
        s.execute("INSERT INTO t SELECT x, CONCAT('row ', x) FROM SYSTEM_RANGE(1, 1000)");
      }
      selects(c, n);
      long start = System.nanoTime();
      int found = selects(c, n);
      System.out.println("selects " + found + " " + (System.nanoTime() - start) / 1000);
    }
  }
}
