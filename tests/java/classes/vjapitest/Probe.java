// What the Java bridge's tests call: methods of every result type, fields
// of every type, methods that throw, and a watch on an object's collection.
package vjapitest;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.nio.file.Files;
import java.nio.file.Paths;

public class Probe extends Base {
  public boolean booleanField = true;
  public byte byteField = -2;
  public char charField = 'q';
  public short shortField = -3;
  public int intField = 7;
  public long longField = 1L << 62;
  public float floatField = 0.1f;
  public double doubleField = 2.5;
  public Object objectField = "kept";
  public String textField = "text";
  public static int staticIntField = 42;
  public static Object staticObjectField = "static";

  private static WeakReference<Object> watched;

  public Probe() {}

  @Override
  public int which() {
    return 2;
  }

  public boolean yes() { return true; }
  public byte minusOneByte() { return -1; }
  public char letter() { return '\u00e9'; }
  public short minusOneShort() { return -1; }
  public int answer() { return 42; }
  public long big() { return 1L << 62; }
  public float tenth() { return 0.1f; }
  public double half() { return 0.5; }
  public void nothing() {}
  public Object none() { return null; }
  public String text() { return "probe"; }
  public int add(int a, int b) { return a + b; }
  public int fail() { throw new IllegalStateException("thrown on purpose"); }
  // Named U+1D49C, a letter beyond the basic plane.
  public int \uD835\uDC9C() { return 3; }

  public static String echo(String s) { return s; }
  public static int codePoints(String s) { return s.codePointCount(0, s.length()); }
  public static long takeInt(int v) { return v; }
  public static long takeShort(short v) { return v; }
  public static double takeFloat(float v) { return v; }
  public static long takeLong(long v) { return v; }
  public static int takeChar(char v) { return v; }
  public static int takeByte(byte v) { return v; }
  public static int arrayLength(byte[] v) { return v == null ? -1 : v.length; }
  public static String charArray(char[] v) { return v == null ? null : new String(v); }
  public static String nullOr(Object o) { return o == null ? "null" : o.toString(); }
  public static long sum(int a, int b, int c) { return (long) a + b + c; }
  public static Object pick(int which, Object o) { return which == 1 ? o : null; }

  // An object only the caller holds, watched through a weak reference.
  public static Object watchedObject() {
    Object o = new Object();
    watched = new WeakReference<>(o);
    return o;
  }

  // Whether the watched object was collected, collecting until it is, at
  // most for about five seconds.
  public static boolean watchedCleared() throws InterruptedException {
    for (int i = 0; i < 100 && watched.get() != null; ++i) {
      System.gc();
      Thread.sleep(50);
    }
    return watched.get() == null;
  }

  // Whether the watched object outlives one collection.
  public static boolean watchedHeld() {
    System.gc();
    return watched.get() != null;
  }

  // The process's resident memory in kilobytes.
  public static long residentKilobytes() throws IOException {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    return -1;
  }
}
