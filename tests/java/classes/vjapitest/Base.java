// The parent of Probe, whose which() a non-virtual call reaches and whose
// baseOnly() a static call through Probe.
package vjapitest;

public class Base {
  public int which() {
    return 1;
  }

  public static int baseOnly() {
    return 1;
  }
}
