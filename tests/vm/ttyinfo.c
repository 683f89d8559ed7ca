/* The guest's view of a tty, beside the serial control (runs in the guest;
 * scripts/vmtest.sh compiles it).
 *
 *   ttyinfo info PATH          the driver's settings and state, as key=value words:
 *                              speed (TCGETS2: the custom rate for BOTHER), bits,
 *                              parity (n e o m s), stop, crtscts, clocal, outq
 *                              (TIOCOUTQ), temt (TIOCSERGETLSR: 1 empty, 0 not,
 *                              - unsupported), cts dsr cd (TIOCMGET, - unsupported),
 *                              brk ncts ndsr ndcd (TIOCGICOUNT's breaks and line
 *                              changes, - unsupported)
 *   ttyinfo excl PATH READY    opens PATH, sets exclusive mode (TIOCEXCL), creates
 *                              READY, and holds the port until stdin ends
 *
 * Opening a port the control holds is allowed here: the guest runs as root,
 * which exclusive mode does not keep out, and a second open of a tty keeps
 * its settings. It does raise DTR and RTS (the kernel's tty_port open does
 * so on every open), so the output lines are read elsewhere. */
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static const struct { speed_t code; unsigned rate; } speeds[] = {
    {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200},
    {B300, 300}, {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400},
    {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000},
    {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

static int info(const char* path)
{
    int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        fprintf(stderr, "%s: %s\n", path, strerror(errno));
        return 1;
    }
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) {
        fprintf(stderr, "%s: TCGETS2: %s\n", path, strerror(errno));
        return 1;
    }
    unsigned speed = 0;
    if ((t.c_cflag & CBAUD) == BOTHER)
        speed = t.c_ospeed;
    for (size_t i = 0; i < sizeof speeds / sizeof speeds[0]; ++i)
        if (speeds[i].code == (t.c_cflag & CBAUD))
            speed = speeds[i].rate;
    char parity = 'n';
    if (t.c_cflag & PARENB) {
        if (t.c_cflag & CMSPAR)
            parity = (t.c_cflag & PARODD) ? 'm' : 's';
        else
            parity = (t.c_cflag & PARODD) ? 'o' : 'e';
    }
    printf("speed=%u bits=%d parity=%c stop=%d crtscts=%d clocal=%d", speed,
        5 + (int)((t.c_cflag & CSIZE) >> 4), parity, (t.c_cflag & CSTOPB) ? 2 : 1,
        (t.c_cflag & CRTSCTS) ? 1 : 0, (t.c_cflag & CLOCAL) ? 1 : 0);
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) == 0) printf(" outq=%d", n); else printf(" outq=-");
    unsigned lsr = 0;
    if (ioctl(fd, TIOCSERGETLSR, &lsr) == 0) printf(" temt=%d", (lsr & TIOCSER_TEMT) ? 1 : 0); else printf(" temt=-");
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0)
        printf(" cts=%d dsr=%d cd=%d", !!(lines & TIOCM_CTS), !!(lines & TIOCM_DSR), !!(lines & TIOCM_CD));
    else
        printf(" cts=- dsr=- cd=-");
    struct serial_icounter_struct counts;
    if (ioctl(fd, TIOCGICOUNT, &counts) == 0)
        printf(" brk=%d ncts=%d ndsr=%d ndcd=%d\n", counts.brk, counts.cts, counts.dsr, counts.dcd);
    else
        printf(" brk=- ncts=- ndsr=- ndcd=-\n");
    close(fd);
    return 0;
}

static int excl(const char* path, const char* ready)
{
    int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 || ioctl(fd, TIOCEXCL) != 0) {
        fprintf(stderr, "%s: %s\n", path, strerror(errno));
        return 1;
    }
    int r = open(ready, O_WRONLY | O_CREAT, 0600);
    if (r >= 0) close(r);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {}
    close(fd);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "info") == 0)
        return info(argv[2]);
    if (argc == 4 && strcmp(argv[1], "excl") == 0)
        return excl(argv[2], argv[3]);
    fprintf(stderr, "usage: ttyinfo info PATH | excl PATH READY\n");
    return 2;
}
