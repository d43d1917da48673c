// The parent of Probe, whose which() a non-virtual call reaches.
package vjapitest;

public class Base {
  public int which() {
    return 1;
  }
}
