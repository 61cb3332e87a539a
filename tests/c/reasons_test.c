/* The reasons of failures, from C99 over the shared library: what a developer meets first, and what the text says.
 *
 * reasons_test DIRECTORY AUTOURL
 *
 * DIRECTORY exists and is empty; AUTOURL is the address of a sandbox's configuration service. Prints every reason and
 * ends with 0 when all of them say what they should, else with 1. Odd: two cases need another user and a mount, so they
 * run in children; where the system does not permit that, they are left out and say so. */

#define _GNU_SOURCE

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <tallowin/tallowin.h>
#include <unistd.h>

enum { kTextBytes = 2048, kPathBytes = 512, kLeftOut = 77, kNobody = 65534 };

static int failures = 0;

static char shop[kPathBytes];    /* A directory that has been set up. */
static char scratch[kPathBytes]; /* One that holds other directories. */
static char address[64];         /* Of the sandbox: "http://127.0.0.1:8080". */
static char autoUrl[kPathBytes];

static void check(int held, char const* what) {
    failures += held ? 0 : 1;
    printf("  %s  %s\n", held ? "ok    " : "FAILED", what);
    fflush(stdout);
}

/* The reason of the last failure of this thread; "" when there is none. */
static char const* reason(void) {
    static char text[kTextBytes];
    int32_t size = (int32_t)sizeof text;
    text[0] = '\0';
    if (KVX_GetLastErrorText(&size, text) != KVX_OK) {
        text[0] = '\0';
    }
    return text;
}

/* Checks the code of a failure, and that its reason holds each of `parts`, up to a null. */
static void expect(char const* what, int32_t code, int32_t expected, char const* const* parts) {
    char const* const text = reason();
    printf("%s: 0x%lx %s\n          %s\n", what, (unsigned long)(uint32_t)code, KVX_GetErrorName(code), text);
    check(code == expected, "the code");
    for (; *parts != NULL; ++parts) {
        check(strstr(text, *parts) != NULL, *parts);
    }
}

/* "DIRECTORY/NAME"; one of eight buffers, in turn. */
static char const* below(char const* directory, char const* name) {
    static char paths[8][kTextBytes];
    static unsigned next = 0;
    char path[kTextBytes];
    next = (next + 1) % 8;
    if (snprintf(path, sizeof path, "%s/%s", directory, name) >= kTextBytes) {
        check(0, "a path is too long");
    }
    memcpy(paths[next], path, sizeof path);
    return paths[next];
}

static int32_t setUp(char const* directory, char const* url, char const* user, char const* password) {
    KVX_HANDLE const setup = CreateConfigurationSetup();
    int32_t code = ConfigurationSetup_SetConfiguration(setup, directory);
    if (code == KVX_OK) {
        code = ConfigurationSetup_Reconfigure(setup, url, user, password);
    }
    DestroyConfigurationSetup(setup);
    return code;
}

/* Makes a payment in `directory` and asks for its URL. */
static int32_t pay(char const* directory) {
    KVX_HANDLE const factory = CreateMessageFactory();
    KVX_HANDLE payment = NULL;
    char url[kTextBytes];
    int32_t size = (int32_t)sizeof url;
    int32_t code = MessageFactory_Open(factory, directory);
    if (code == KVX_OK) {
        code = MessageFactory_CreatePayInit(factory, &payment);
    }
    if (code == KVX_OK) {
        code = MessageObject_GetURL(payment, &size, url);
    }
    DestroyMessageObject(payment);
    DestroyMessageFactory(factory);
    return code;
}

/* ---- Before and without failures -------------------------------------------------------------------------------- */

static void testWithoutFailure(void) {
    int32_t size = 77;
    char text[8] = "#######";
    puts("No call has failed");
    check(KVX_GetLastErrorText(&size, text) == KVX_E_NOT_FOUND, "there is no reason");
    check(size == 77 && strcmp(text, "#######") == 0, "nothing is touched");
    check(KVX_GetLastErrorText(NULL, NULL) == KVX_E_NOT_FOUND, "null pointers do no harm");
}

static void testSizes(void) {
    char text[kTextBytes] = "#";
    int32_t size = 0;
    int32_t need = 0;
    puts("Sizes");
    check(MessageFactory_Open(NULL, "") == KVX_E_BAD_HANDLE, "a null handle");
    check(strstr(reason(), "ErrorCode = 0x80040216: the handle is null") == reason(), reason());
    check(KVX_GetLastErrorText(&size, text) == KVX_E_BUFFER_TOO_SMALL && text[0] == '#', "asks for the size");
    need = size;
    check(need == (int32_t)strlen(reason()) + 1, "the size counts the terminator");
    --size;
    check(KVX_GetLastErrorText(&size, text) == KVX_E_BUFFER_TOO_SMALL && size == need, "one byte less is too small");
    check(KVX_GetLastErrorText(&size, NULL) == KVX_OK && size == need, "a null buffer");
    check(KVX_GetLastErrorText(NULL, text) == KVX_E_BUFFER_TOO_SMALL, "a null size");
    check(KVX_GetLastErrorText(&size, text) == KVX_OK && strcmp(text, reason()) == 0, "the text");
    check(strstr(reason(), "0x80040216") != NULL, "asking changes nothing");
    DestroyMessageFactory(CreateMessageFactory());
    check(strstr(reason(), "0x80040216") != NULL, "nor do calls that succeed");
}

/* ---- What a developer meets first ------------------------------------------------------------------------------- */

static void testService(void) {
    char url[kPathBytes];
    char const* const password[] = {"the request failed (the password of the account 'demo' is another): ", address,
                                    NULL};
    char const* const refused[] = {"connection refused (failed to connect to host): ",
                                   "Connection refused",
                                   "the port \"",
                                   "counts as",
                                   "a \"/\" must follow host and port",
                                   NULL};
    char const* const tls[] = {"ErrorCode = 0x8004410b (failed to setup protocol): https://127.0.0.1:",
                               "wrong version number", "does not speak TLS", NULL};
    char const* const name[] = {"DNS lookup failed (the host address is invalid or could not be resolved): ",
                                "must follow host and port", NULL};
    char const* const missing[] = {"URL resource not found: ", address, "404", NULL};
    char const* const noScheme[] = {"invalid URL: ", "://", NULL};

    expect("A wrong password", setUp(shop, autoUrl, "demo", "wrong"), KVX_E_SERVER_ERROR, password);
    check(strstr(reason(), "wrong") == NULL || strstr(reason(), "(wrong") == NULL, "the password is not repeated");
    expect("No slash after the port", setUp(shop, address, "demo", "demo"), KVX_E_SOCKET_REFUSED, refused);
    expect("No slash and no port", setUp(shop, "http://127.0.0.1", "demo", "demo"), KVX_E_HTTP_NAME_LOOKUP, name);
    snprintf(url, sizeof url, "https%s/auto", address + 4);
    expect("https to an http port", setUp(shop, url, "demo", "demo"), KVX_CODE(0x8004410B), tls);
    snprintf(url, sizeof url, "%s/nowhere", address);
    expect("A path that the server does not have", setUp(shop, url, "demo", "demo"), KVX_E_HTTP_NOT_FOUND, missing);
    expect("An address without a scheme", setUp(shop, "127.0.0.1/auto", "demo", "demo"), KVX_E_INVALID_URL, noScheme);
}

static void testDirectories(void) {
    char const* const fresh = below(scratch, "new");
    char const* const deep = below(scratch, "missing/deeper");
    char const* const file = below(scratch, "file");
    char const* const inFile = below(file, "below");
    char const* const notSetUp[] = {"ErrorCode = 0x80040219: ", below(fresh, "keys/current"),
                                    "No such file or directory", "has not been set up", NULL};
    char const* const parent[] = {"ErrorCode = 0x2 (KVX_Context::CreatePath(): failed to create directory): ", deep,
                                  "No such file or directory", "its parent directory is missing", NULL};
    char const* const inPlace[] = {"ErrorCode = 0x11", file, "File exists", "is no directory", NULL};
    char const* const inPath[] = {"ErrorCode = 0x14", inFile, "Not a directory", "a part of the path is a file", NULL};
    FILE* const made = fopen(file, "w");

    check(made != NULL && fclose(made) == 0, "a file");
    expect("A directory that is not set up", pay(fresh), KVX_E_CANNOT_OPEN, notSetUp);
    expect("A parent that is missing", pay(deep), ENOENT, parent);
    expect("A file in its place", pay(file), EEXIST, inPlace);
    expect("A file on the way", pay(inFile), ENOTDIR, inPath);
}

/* Runs `body` in a child. Its failures count here; 0 when the system does not let the child do what it needs. */
static int inChild(int (*body)(void)) {
    int status = 0;
    pid_t child = 0;
    fflush(stdout);
    child = fork();
    if (child == 0) {
        failures = 0;
        status = body();
        fflush(stdout);
        _exit(status != 0 ? status : failures != 0);
    }
    check(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status), "the child ends");
    if (WEXITSTATUS(status) == kLeftOut) {
        return 0;
    }
    check(WEXITSTATUS(status) == 0, "the child's checks");
    return 1;
}

/* The name of the private key, from "keys/current". */
static char const* privateKey(void) {
    char id[128] = "";
    FILE* const file = fopen(below(shop, "keys/current"), "r");
    if (file == NULL || fgets(id, sizeof id, file) == NULL) {
        check(0, "keys/current");
    }
    if (file != NULL) {
        fclose(file);
    }
    return below(below(shop, "keys/private"), id);
}

static int payAsNobody(void) {
    char const* const parts[] = {"keys/private/", privateKey(), "Permission denied", NULL};
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        return kLeftOut;
    }
    expect("A key that this user may not read", pay(shop), KVX_E_CANNOT_OPEN, parts);
    return 0;
}

static void testUnreadableKey(void) {
    struct stat status;
    char const* const key = privateKey();
    check(stat(key, &status) == 0 && (status.st_mode & 0777) == 0600, "the private key is its owner's alone");
    if (geteuid() == 0) {
        /* The other user finds the way to the key. */
        chmod(scratch, 0755);
        chmod(shop, 0755);
        chmod(below(shop, ".."), 0755);
    } else {
        chmod(key, 0);
    }
    if (!inChild(&payAsNobody)) {
        puts("  left out: the system does not let this process be another user");
    }
    chmod(key, 0600);
}

static int writeReadOnly(void) {
    KVX_HANDLE setup = NULL;
    char const* const parts[] = {"file not found: ", below(shop, "config.xml"), "cannot be written",
                                 "Read-only file system", NULL};
    char const* const keys[] = {"file not found: ", below(shop, ""), "cannot be written", "Read-only file system",
                                NULL};
    if ((unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ||
        mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 || mount(shop, shop, NULL, MS_BIND, NULL) != 0 ||
        mount(NULL, shop, NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) != 0) {
        return kLeftOut;
    }
    setup = CreateConfigurationSetup();
    check(ConfigurationSetup_SetConfiguration(setup, shop) == KVX_OK, "a directory on a read-only file system");
    expect("A read-only file system", ConfigurationSetup_SetAttribute(setup, "config.xml", "A", "1"),
           KVX_E_FILE_NOT_FOUND, parts);
    expect("A set-up there", setUp(shop, autoUrl, "demo", "demo"), KVX_E_FILE_NOT_FOUND, keys);
    DestroyConfigurationSetup(setup);
    return 0;
}

static void testReadOnly(void) {
    if (!inChild(&writeReadOnly)) {
        puts("  left out: the system does not let this process mount");
    }
}

/* ---- Threads, children, secrets --------------------------------------------------------------------------------- */

static void* failInThread(void* handle) {
    int32_t size = 0;
    check(KVX_GetLastErrorText(&size, NULL) == KVX_E_NOT_FOUND, "a new thread has no failure");
    check(pay(below(scratch, "missing/of/thread")) == ENOENT, "its own failure");
    check(strstr(reason(), "missing/of/thread") != NULL, "its own reason");
    return handle;
}

static int failInChild(void) {
    check(strstr(reason(), "0x80040216") != NULL, "a child knows its parent's failure");
    check(pay(below(scratch, "missing/of/child")) == ENOENT, "and has its own");
    check(strstr(reason(), "missing/of/child") != NULL, "with its reason");
    return 0;
}

static void testThreads(void) {
    pthread_t thread;
    puts("Threads and children");
    check(MessageFactory_Open(NULL, "") == KVX_E_BAD_HANDLE, "a failure");
    check(pthread_create(&thread, NULL, &failInThread, NULL) == 0 && pthread_join(thread, NULL) == 0, "a thread");
    check(strstr(reason(), "0x80040216") != NULL, "the reason here is the one before");
    inChild(&failInChild);
    check(strstr(reason(), "0x80040216") != NULL, "and still is");
}

static void testSecrets(void) {
    /* Credentials that cut the address in the wrong place, so that a part of the password becomes port or path. */
    char const* const credentials[][2] = {{"demo", "Se@127.0.0.1:Same"},
                                          {"demo", "Same@127.0.0.1:1/Same"},
                                          {"127.0.0.1", "Same?Same"},
                                          {"127.0.0.1", "Same?Same/Same"},
                                          {"127.0.0.1", "Se@127.0.0.1:1/Same?Same"}};
    char url[kPathBytes];
    size_t i = 0;
    puts("Credentials");
    for (i = 0; i < sizeof credentials / sizeof *credentials; ++i) {
        int32_t const code = setUp(shop, autoUrl, credentials[i][0], credentials[i][1]);
        printf("          0x%lx %s\n", (unsigned long)(uint32_t)code, reason());
        check(code != KVX_OK, "it fails");
        check(strstr(reason(), "Same") == NULL, credentials[i][1]);
    }
    snprintf(url, sizeof url, "ftp://demo:Same@127.0.0.1/auto");
    check(setUp(shop, url, "", "") == KVX_E_CANNOT_OPEN, "an address of another kind, with a password");
    printf("          %s\n", reason());
    check(strstr(reason(), "Same") == NULL && strstr(reason(), "neither http: nor https:") != NULL, "its reason");
}

int main(int argc, char** argv) {
    char const* path = NULL;
    if (argc != 3) {
        fputs("usage: reasons_test DIRECTORY AUTOURL\n", stderr);
        return 2;
    }
    snprintf(shop, sizeof shop, "%s/shop", argv[1]);
    snprintf(scratch, sizeof scratch, "%s/scratch", argv[1]);
    snprintf(autoUrl, sizeof autoUrl, "%s", argv[2]);
    path = strchr(argv[2] + strlen("http://"), '/');
    if (path == NULL || (size_t)(path - argv[2]) >= sizeof address || mkdir(scratch, 0755) != 0) {
        return 2;
    }
    memcpy(address, argv[2], (size_t)(path - argv[2]));

    testWithoutFailure();
    testSizes();
    check(setUp(shop, autoUrl, "demo", "demo") == KVX_OK, "a set-up");
    testService();
    testDirectories();
    testUnreadableKey();
    testReadOnly();
    testThreads();
    testSecrets();
    check(setUp(shop, autoUrl, "demo", "demo") == KVX_OK && pay(shop) == KVX_OK, "the shop still works");
    printf("%d failures\n", failures);
    return failures != 0;
}
