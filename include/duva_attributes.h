/*
 * Attribute keys: one macro for every attribute that callers, the host and
 * the library pass in information arrays, with the type of its value and
 * what it means.
 *
 * This header is the one description of the attributes. The build reads it
 * (cmake/DuvaAttributes.cmake) and generates from it the dictionary behind
 * DUVa_Get_attribute_string, DUVa_Get_attribute_name and the answers to
 * attribute queries, so a macro and its dictionary entry cannot differ.
 * Each entry is a comment "(type) meaning", which may continue on further
 * comment lines (one description line each, at most 54 characters, the
 * width a printed attribute table gives it), directly followed by its
 * macro; the type is a data-type constant without its DUVA_ prefix, in
 * lower case. A new attribute is one such entry.
 *
 * Plain C; usable from C and C++.
 */
#ifndef DUVA_ATTRIBUTES_H
#define DUVA_ATTRIBUTES_H

#include <duva_common.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Dictionary bookkeeping ---- */

/* (pointer) placeholder for an attribute that is not defined */
#define DUVA_ATTR_UNDEF "duva.undef"

/* ---- Starting a process: client, server and tool ---- */

/* (bool) the caller drives the library's event loop itself
 * through DUVa_Progress; no progress thread is started */
#define DUVA_EXTERNAL_PROGRESS "duva.evext"
/* (pointer) event base the caller wants the library to run on */
#define DUVA_EVENT_BASE "duva.evbase"
/* (string) comma-separated data-store modules to choose from */
#define DUVA_GDS_MODULE "duva.gds.mod"
/* (string) comma-separated wire-version modules a namespace
 * speaks */
#define DUVA_BFROPS_MODULE "duva.bfrops.mod"
/* (string) name of the host a process runs on */
#define DUVA_HOSTNAME "duva.hname"
/* (bool) keep the fully qualified host name instead of its
 * first label */
#define DUVA_HOSTNAME_KEEP_FQDN "duva.fqdn"
/* (string) comma-separated further names of a node */
#define DUVA_HOSTNAME_ALIASES "duva.alias"
/* (uint32) numeric identifier of a node */
#define DUVA_NODEID "duva.nodeid"
/* (string) programming model the process follows */
#define DUVA_PROGRAMMING_MODEL "duva.pgm.model"
/* (string) name of the programming-model library in use */
#define DUVA_MODEL_LIBRARY_NAME "duva.mdl.name"
/* (string) version of the programming-model library in use */
#define DUVA_MODEL_LIBRARY_VERSION "duva.mld.vrs"
/* (string) threading model the process uses */
#define DUVA_THREADING_MODEL "duva.threads"
/* (string) programming-model personality a job was started with */
#define DUVA_PERSONALITY "duva.pers"
/* (pointer) hardware topology loaded by the host (older form) */
#define DUVA_TOPOLOGY "duva.topo"
/* (topo) hardware topology record handed over by the host */
#define DUVA_TOPOLOGY2 "duva.topo2"
/* (proc_rank) rank (or every rank) that waits for a debugger during
 * start-up */
#define DUVA_DEBUG_STOP_IN_INIT "duva.dbg.init"
/* (proc_rank) rank (or every rank) that waits for a debugger at its
 * first instruction */
#define DUVA_DEBUG_STOP_IN_APP "duva.dbg.exec"
/* (proc_rank) rank (or every rank) that waits for a release event */
#define DUVA_DEBUG_WAIT_FOR_NOTIFY "duva.dbg.notify"
/* (string) name of the place where processes wait for a debugger */
#define DUVA_BREAKPOINT "duva.brkpnt"
/* (bool) finalize fences the whole namespace first */
#define DUVA_EMBED_BARRIER "duva.embed.barrier"
/* (string) namespace.rank of a singleton the server adopts */
#define DUVA_SINGLETON "duva.singleton"
/* (bool) children get no keep-alive pipe and outlive their
 * launcher */
#define DUVA_NOHUP "duva.nohup"
/* (string) command line of the connecting process */
#define DUVA_CMD_LINE "duva.cmd.line"
/* (pid) process id of the connecting process */
#define DUVA_PROC_PID "duva.ppid"
/* (string) version text of a peer's library */
#define DUVA_VERSION_INFO "duva.version"
/* (uint32) effective user id of a peer */
#define DUVA_USERID "duva.euid"
/* (uint32) effective group id of a peer */
#define DUVA_GRPID "duva.egid"

/* ---- Servers and connections ---- */

/* (bool) the server acts as a gateway */
#define DUVA_SERVER_GATEWAY "duva.srv.gway"
/* (bool) the server belongs to a scheduler */
#define DUVA_SERVER_SCHEDULER "duva.srv.sched"
/* (string) session temporary directory of the server */
#define DUVA_SERVER_TMPDIR "duva.srvr.tmpdir"
/* (string) system temporary directory for rendezvous files */
#define DUVA_SYSTEM_TMPDIR "duva.sys.tmpdir"
/* (string) namespace of a server */
#define DUVA_SERVER_NSPACE "duva.srv.nspace"
/* (proc_rank) rank of a server */
#define DUVA_SERVER_RANK "duva.srv.rank"
/* (bool) the server shares the node's topology with its clients */
#define DUVA_SERVER_SHARE_TOPOLOGY "duva.srvr.share"
/* (bool) the server accepts connections from other hosts */
#define DUVA_SERVER_REMOTE_CONNECTIONS "duva.srvr.remote"
/* (bool) the server acts as the session's server */
#define DUVA_SERVER_SESSION_SUPPORT "duva.srvr.sess"
/* (bool) the server acts as the node's system server */
#define DUVA_SERVER_SYSTEM_SUPPORT "duva.srvr.sys"
/* (bool) the server accepts tool connections */
#define DUVA_SERVER_TOOL_SUPPORT "duva.srvr.tool"
/* (bool) the server runs the monitoring sensors */
#define DUVA_SERVER_ENABLE_MONITORING "duva.srvr.monitor"
/* (string) contact text of a server */
#define DUVA_SERVER_URI "duva.srvr.uri"
/* (uint32) process id of the server to connect to */
#define DUVA_SERVER_PIDINFO "duva.srvr.pidinfo"
/* (string) time a server started, from its rendezvous file */
#define DUVA_SERVER_START_TIME "duva.srv.strtime"
/* (data_array) what is known of one reachable server */
#define DUVA_SERVER_INFO_ARRAY "duva.srv.arr"
/* (bool) the event was raised by this server itself; do not
 * pass it on again */
#define DUVA_SERVER_INTERNAL_NOTIFY "duva.srvr.internal.notify"
/* (bool) the server attached to becomes the active one */
#define DUVA_PRIMARY_SERVER "duva.pri.srvr"
/* (bool) keep looking for the server instead of failing at once */
#define DUVA_WAIT_FOR_CONNECTION "duva.wait.conn"
/* (int) seconds to wait before giving up */
#define DUVA_TIMEOUT "duva.timeout"
/* (bool) connect only to the node's system server */
#define DUVA_CONNECT_TO_SYSTEM "duva.cnct.sys"
/* (bool) try the node's system server before any other */
#define DUVA_CONNECT_SYSTEM_FIRST "duva.cnct.sys.first"
/* (uint32) how often to retry a connection */
#define DUVA_CONNECT_MAX_RETRIES "duva.tool.mretries"
/* (uint32) seconds between connection attempts */
#define DUVA_CONNECT_RETRY_DELAY "duva.tool.retry"
/* (bool) the tool drops its server and connects to another */
#define DUVA_RECONNECT_SERVER "duva.tool.recon"
/* (string) rendezvous file naming the server to attach to */
#define DUVA_TOOL_ATTACHMENT_FILE "duva.tool.attach"
/* (string) namespace the tool takes */
#define DUVA_TOOL_NSPACE "duva.tool.nspace"
/* (proc_rank) rank the tool takes */
#define DUVA_TOOL_RANK "duva.tool.rank"
/* (bool) the tool starts without connecting to any server */
#define DUVA_TOOL_DO_NOT_CONNECT "duva.tool.nocon"
/* (bool) a tool that finds no server still starts */
#define DUVA_TOOL_CONNECT_OPTIONAL "duva.tool.conopt"
/* (bool) the tool is a launcher */
#define DUVA_LAUNCHER "duva.tool.launcher"
/* (string) file in which a launcher leaves its contact text */
#define DUVA_LAUNCHER_RENDEZVOUS_FILE "duva.tool.lncrnd"
/* (string) contact text of the server to connect to */
#define DUVA_TCP_URI "duva.tcp.uri"
/* (string) comma-separated interfaces or subnets to listen on */
#define DUVA_TCP_IF_INCLUDE "duva.tcp.ifinclude"
/* (string) comma-separated interfaces or subnets to leave out */
#define DUVA_TCP_IF_EXCLUDE "duva.tcp.ifexclude"
/* (int) IPv4 port to listen on */
#define DUVA_TCP_IPV4_PORT "duva.tcp.ipv4"
/* (int) IPv6 port to listen on */
#define DUVA_TCP_IPV6_PORT "duva.tcp.ipv6"
/* (bool) do not listen on IPv4 */
#define DUVA_TCP_DISABLE_IPV4 "duva.tcp.disipv4"
/* (bool) do not listen on IPv6 */
#define DUVA_TCP_DISABLE_IPV6 "duva.tcp.disipv6"
/* (string) where to write the server's contact text */
#define DUVA_TCP_REPORT_URI "duva.tcp.repuri"

/* ---- Identity and job data ---- */

/* (string) namespace of a process */
#define DUVA_NSPACE "duva.nspace"
/* (string) job identifier given by the launcher */
#define DUVA_JOBID "duva.jobid"
/* (proc_rank) rank of a process in its namespace */
#define DUVA_RANK "duva.rank"
/* (proc) namespace and rank of a process */
#define DUVA_PROCID "duva.procid"
/* (uint32) number of processes in the job */
#define DUVA_JOB_SIZE "duva.job.size"
/* (uint32) number of processes the allocation can hold */
#define DUVA_UNIV_SIZE "duva.univ.size"
/* (uint32) largest number of processes the job may have */
#define DUVA_MAX_PROCS "duva.max.size"
/* (uint32) number of applications in the job */
#define DUVA_JOB_NUM_APPS "duva.job.napps"
/* (uint32) first global rank of the job */
#define DUVA_NPROC_OFFSET "duva.offset"
/* (uint32) number of processes in an application */
#define DUVA_APP_SIZE "duva.app.size"
/* (uint32) number of the application a process belongs to */
#define DUVA_APPNUM "duva.appnum"
/* (proc_rank) lowest rank of an application */
#define DUVA_APPLDR "duva.aldr"
/* (proc_rank) rank of a process within its application */
#define DUVA_APP_RANK "duva.apprank"
/* (string) command line of an application */
#define DUVA_APP_ARGV "duva.app.argv"
/* (string) working directory of an application */
#define DUVA_WDIR "duva.wdir"
/* (proc_rank) rank of a process across all jobs of the session */
#define DUVA_GLOBAL_RANK "duva.grank"
/* (uint16) position of a process among the job's processes on its
 * node */
#define DUVA_LOCAL_RANK "duva.lrank"
/* (uint16) position of a process among all processes on its node */
#define DUVA_NODE_RANK "duva.nrank"
/* (proc_rank) lowest rank of the job on a node */
#define DUVA_LOCALLDR "duva.lldr"
/* (uint32) number of the job's processes on a node */
#define DUVA_LOCAL_SIZE "duva.local.size"
/* (uint32) number of processes on a node */
#define DUVA_NODE_SIZE "duva.node.size"
/* (string) comma-separated ranks of the job on a node */
#define DUVA_LOCAL_PEERS "duva.lpeers"
/* (data_array) processes of the job on a node */
#define DUVA_LOCAL_PROCS "duva.lprocs"
/* (string) processor sets of the job's processes on a node */
#define DUVA_LOCAL_CPUSETS "duva.lcpus"
/* (uint32) number of nodes the job uses */
#define DUVA_NUM_NODES "duva.num.nodes"
/* (string) comma-separated host names of the job's nodes */
#define DUVA_NODE_LIST "duva.nlist"
/* (string) the job's nodes in regular-expression form */
#define DUVA_NODE_MAP "duva.nmap"
/* (string) ranks per node in regular-expression form */
#define DUVA_PROC_MAP "duva.pmap"
/* (bool) a node runs more processes than it has processors */
#define DUVA_NODE_OVERSUBSCRIBED "duva.ndosub"
/* (uint64) bytes of memory a node has */
#define DUVA_AVAIL_PHYS_MEMORY "duva.pmem"
/* (string) processors a process is bound to */
#define DUVA_CPUSET "duva.cpuset"
/* (proc) process that spawned the job */
#define DUVA_PARENT_ID "duva.parent"
/* (uint32) how often a process has been restarted */
#define DUVA_REINCARNATION "duva.reinc"
/* (uint32) numeric identifier of a session */
#define DUVA_SESSION_ID "duva.session.id"
/* (string) scratch directory of a process */
#define DUVA_PROCDIR "duva.pdir"
/* (int) exit status of a process */
#define DUVA_EXIT_CODE "duva.exit.code"
/* (data_array) data of one rank, the rank first */
#define DUVA_PROC_DATA "duva.pdata"
/* (data_array) data of one job */
#define DUVA_JOB_INFO_ARRAY "duva.job.arr"
/* (data_array) data of one application */
#define DUVA_APP_INFO_ARRAY "duva.app.arr"
/* (data_array) data of one node */
#define DUVA_NODE_INFO_ARRAY "duva.node.arr"
/* (data_array) data of one session */
#define DUVA_SESSION_INFO_ARRAY "duva.ssn.arr"
/* (bool) the request asks for data of a node */
#define DUVA_NODE_INFO "duva.node.info"
/* (bool) the request asks for data of an application */
#define DUVA_APP_INFO "duva.app.info"
/* (bool) the request asks for data of a session */
#define DUVA_SESSION_INFO "duva.ssn.info"
/* (string) form in which the application map is written */
#define DUVA_APP_MAP_TYPE "duva.apmap.type"
/* (string) application map in regular-expression form */
#define DUVA_APP_MAP_REGEX "duva.apmap.regex"
/* (byte_object) node and process maps packed into one block */
#define DUVA_MAP_BLOB "duva.mblob"
/* (byte_object) data of one process packed into one block */
#define DUVA_PROC_BLOB "duva.pblob"
/* (string) name of a process set */
#define DUVA_PSET_NAME "duva.pset.nm"
/* (data_array) members of a process set */
#define DUVA_PSET_MEMBERS "duva.pset.mems"
/* (string) security credential of a job */
#define DUVA_CREDENTIAL "duva.cred"
/* (string) installation prefix of the application */
#define DUVA_PREFIX "duva.prefix"
/* (string) command that starts each process of an application */
#define DUVA_FORKEXEC_AGENT "duva.fe.agnt"
/* (string) the node's topology as XML */
#define DUVA_LOCAL_TOPO "duva.ltopo"
/* (size) address at which the shared topology is mapped */
#define DUVA_HWLOC_SHMEM_ADDR "duva.hwlocaddr"
/* (string) file that holds the shared topology */
#define DUVA_HWLOC_SHMEM_FILE "duva.hwlocfile"
/* (size) length of the shared topology */
#define DUVA_HWLOC_SHMEM_SIZE "duva.hwlocsize"
/* (string) the node's topology in the first XML format */
#define DUVA_HWLOC_XML_V1 "duva.hwlocxml1"
/* (string) the node's topology in the second XML format */
#define DUVA_HWLOC_XML_V2 "duva.hwlocxml2"
/* (status) status of the local part of a collective */
#define DUVA_LOCAL_COLLECTIVE_STATUS "duva.loc.col.st"

/* ---- Data exchange ---- */

/* (bool) answer from data already held; do not wait for more */
#define DUVA_OPTIONAL "duva.optional"
/* (bool) answer at once from held data only */
#define DUVA_IMMEDIATE "duva.immediate"
/* (bool) answers may point into the library's own values */
#define DUVA_GET_POINTER_VALUES "duva.get.pntrs"
/* (bool) answers are written into a value the caller supplies */
#define DUVA_GET_STATIC_VALUES "duva.get.static"
/* (bool) fetch the value again instead of using the cached one */
#define DUVA_GET_REFRESH_CACHE "duva.get.refresh"
/* (scope) scope of the data asked for */
#define DUVA_DATA_SCOPE "duva.scope"
/* (bool) the fence collects and hands out the committed data */
#define DUVA_COLLECT_DATA "duva.collect"
/* (string) key whose data the host must supply */
#define DUVA_REQUIRED_KEY "duva.req.key"
/* (int) number of published keys to wait for */
#define DUVA_WAIT "duva.wait"
/* (data_array) a publish that puts a key read once back
 * (a record the library hands to the host's lookup) */
#define DUVA_LOOKUP_GIVE_BACK "duva.lkup.giveback"

/* ---- Events ---- */

/* (string) name of an event handler */
#define DUVA_EVENT_HDLR_NAME "duva.evname"
/* (bool) run this handler before every other */
#define DUVA_EVENT_HDLR_FIRST "duva.evfirst"
/* (bool) run this handler after every other */
#define DUVA_EVENT_HDLR_LAST "duva.evlast"
/* (bool) run this handler first among those of its kind */
#define DUVA_EVENT_HDLR_FIRST_IN_CATEGORY "duva.evfirstcat"
/* (bool) run this handler last among those of its kind */
#define DUVA_EVENT_HDLR_LAST_IN_CATEGORY "duva.evlastcat"
/* (string) run this handler before the named one */
#define DUVA_EVENT_HDLR_BEFORE "duva.evbefore"
/* (string) run this handler after the named one */
#define DUVA_EVENT_HDLR_AFTER "duva.evafter"
/* (bool) put this handler at the front of its list */
#define DUVA_EVENT_HDLR_PREPEND "duva.evprepend"
/* (bool) put this handler at the end of its list */
#define DUVA_EVENT_HDLR_APPEND "duva.evappend"
/* (pointer) object handed back to the handler with every event */
#define DUVA_EVENT_RETURN_OBJECT "duva.evobject"
/* (data_range) which processes an event or datum is meant for */
#define DUVA_RANGE "duva.range"
/* (data_array) processes that make up a custom range */
#define DUVA_EVENT_CUSTOM_RANGE "duva.evrange"
/* (proc) process an event is about */
#define DUVA_EVENT_AFFECTED_PROC "duva.evproc"
/* (data_array) processes an event is about */
#define DUVA_EVENT_AFFECTED_PROCS "duva.evaffected"
/* (bool) only handlers registered for the code see the event */
#define DUVA_EVENT_NON_DEFAULT "duva.evnondef"
/* (bool) do not keep the event for handlers that register later */
#define DUVA_EVENT_DO_NOT_CACHE "duva.evnocache"

/* ---- Spawn and application set-up ---- */

/* (bool) set up the applications' environment variables */
#define DUVA_SETUP_APP_ENVARS "duva.setup.env"
/* (bool) set up everything but environment variables */
#define DUVA_SETUP_APP_NONENVARS "duva.setup.nenv"
/* (bool) set up everything an application needs */
#define DUVA_SETUP_APP_ALL "duva.setup.all"
/* (data_array) network resources to allocate for a job */
#define DUVA_ALLOC_NETWORK "duva.alloc.net"
/* (string) name of a network allocation */
#define DUVA_ALLOC_NETWORK_ID "duva.alloc.netid"
/* (bool) the network allocation includes a security key */
#define DUVA_ALLOC_NETWORK_SEC_KEY "duva.alloc.nsec"
/* (data_array) fabric resources to allocate for a job */
#define DUVA_ALLOC_FABRIC "duva.alloc.fabric"
/* (string) name of a fabric allocation */
#define DUVA_ALLOC_FABRIC_ID "duva.alloc.fabid"
/* (bool) the fabric allocation includes a security key */
#define DUVA_ALLOC_FABRIC_SEC_KEY "duva.alloc.fsec"
/* (string) kind of fabric resource asked for */
#define DUVA_ALLOC_FABRIC_TYPE "duva.alloc.ftype"
/* (string) fabric plane to allocate on */
#define DUVA_ALLOC_FABRIC_PLANE "duva.alloc.fplane"
/* (size) number of fabric endpoints to allocate */
#define DUVA_ALLOC_FABRIC_ENDPTS "duva.alloc.endpts"
/* (envar) set a variable in the children's environment */
#define DUVA_SET_ENVAR "duva.envar.set"
/* (envar) set a variable unless it is already set */
#define DUVA_ADD_ENVAR "duva.envar.add"
/* (string) remove a variable from the children's environment */
#define DUVA_UNSET_ENVAR "duva.envar.unset"
/* (envar) put a value in front of a variable's value */
#define DUVA_PREPEND_ENVAR "duva.envar.prepnd"
/* (envar) add a value at the end of a variable's value */
#define DUVA_APPEND_ENVAR "duva.envar.appnd"
/* (bool) register the namespace without its job data */
#define DUVA_REGISTER_NODATA "duva.reg.nodata"
/* (string) file to remove when the job ends */
#define DUVA_REGISTER_CLEANUP "duva.reg.cleanup"
/* (string) directory to remove when the job ends */
#define DUVA_REGISTER_CLEANUP_DIR "duva.reg.cleanupdir"
/* (bool) remove the directory with everything below it */
#define DUVA_CLEANUP_RECURSIVE "duva.clnup.recurse"
/* (string) path to leave in place when cleaning up */
#define DUVA_CLEANUP_IGNORE "duva.clnup.ignore"
/* (bool) empty the directory but keep it */
#define DUVA_CLEANUP_LEAVE_TOPDIR "duva.clnup.lvtop"

/* ---- Fabrics and devices ---- */

/* (string) fabric plane meant */
#define DUVA_FABRIC_PLANE "duva.fab.plane"
/* (string) identifier of a fabric */
#define DUVA_FABRIC_IDENTIFIER "duva.fab.id"
/* (string) vendor of a fabric */
#define DUVA_FABRIC_VENDOR "duva.fab.vndr"
/* (size) index the library gave a registered fabric */
#define DUVA_FABRIC_INDEX "duva.fab.idx"
/* (string) name of a fabric device */
#define DUVA_FABRIC_DEVICE_NAME "duva.fabdev.nm"
/* (string) vendor of a fabric device */
#define DUVA_FABRIC_DEVICE_VENDOR "duva.fabdev.vndr"
/* (string) bus a fabric device sits on */
#define DUVA_FABRIC_DEVICE_BUS_TYPE "duva.fabdev.btyp"
/* (string) PCI address of a fabric device */
#define DUVA_FABRIC_DEVICE_PCI_DEVID "duva.fabdev.pcidevid"
/* (string) identifier of a device */
#define DUVA_DEVICE_ID "duva.dev.id"
/* (devtype) kinds of device meant */
#define DUVA_DEVICE_TYPE "duva.dev.type"
/* (byte_object) network set-up data of one fabric kind */
#define DUVA_PNET_NVD_BLOB "duva.pnet.nvd.blob"
/* (byte_object) network set-up data of another fabric kind */
#define DUVA_PNET_OPA_BLOB "duva.pnet.opa.blob"
/* (byte_object) network set-up data of a third fabric kind */
#define DUVA_PNET_USNIC_BLOB "duva.pnet.usnic.blob"
/* (byte_object) GPU set-up data of one vendor */
#define DUVA_PGPU_AMD_BLOB "duva.pgpu.amd.blob"
/* (byte_object) GPU set-up data of another vendor */
#define DUVA_PGPU_INTEL_BLOB "duva.pgpu.intel.blob"
/* (byte_object) GPU set-up data of a third vendor */
#define DUVA_PGPU_NVD_BLOB "duva.pgpu.nvd.blob"

/* ---- Queries and supported attributes ---- */

/* (bool) answer from fresh data, not from what is held */
#define DUVA_QUERY_REFRESH_CACHE "duva.qry.rfsh"
/* (data_array) the active namespaces and what is known of them */
#define DUVA_QUERY_NAMESPACE_INFO "duva.qry.nsinfo"
/* (data_array) the servers this process can reach */
#define DUVA_QUERY_AVAIL_SERVERS "duva.qry.asrvrs"
/* (string) comma-separated query keys the library answers */
#define DUVA_QUERY_SUPPORTED_KEYS "duva.qry.keys"
/* (string) comma-separated qualifiers a query key accepts */
#define DUVA_QUERY_SUPPORTED_QUALIFIERS "duva.qry.quals"
/* (data_array) which functions exist and which attributes each
 * accepts;
 * the qualifiers name the levels asked for */
#define DUVA_QUERY_ATTRIBUTE_SUPPORT "duva.qry.attrs"
/* (string) comma-separated functions a client offers;
 * takes no qualifiers */
#define DUVA_CLIENT_FUNCTIONS "duva.client.fns"
/* (string) comma-separated functions a server offers;
 * takes no qualifiers */
#define DUVA_SERVER_FUNCTIONS "duva.srvr.fns"
/* (string) comma-separated functions a tool offers;
 * takes no qualifiers */
#define DUVA_TOOL_FUNCTIONS "duva.tool.fns"
/* (string) comma-separated functions the host offers;
 * takes no qualifiers */
#define DUVA_HOST_FUNCTIONS "duva.host.fns"
/* (string) comma-separated client functions whose attributes are
 * asked for;
 * "all" stands for every function;
 * the answer holds one entry per function */
#define DUVA_CLIENT_ATTRIBUTES "duva.client.attrs"
/* (string) comma-separated server functions whose attributes are
 * asked for;
 * "all" stands for every function */
#define DUVA_SERVER_ATTRIBUTES "duva.srvr.attrs"
/* (string) comma-separated tool functions whose attributes are
 * asked for;
 * "all" stands for every function */
#define DUVA_TOOL_ATTRIBUTES "duva.tool.attrs"
/* (string) comma-separated host functions whose attributes are
 * asked for;
 * "all" stands for every function */
#define DUVA_HOST_ATTRIBUTES "duva.host.attrs"
/* (string) identifier of a storage system */
#define DUVA_STORAGE_ID "duva.strg.id"
/* (string) path within a storage system */
#define DUVA_STORAGE_PATH "duva.strg.path"
/* (string) kind of storage system */
#define DUVA_STORAGE_TYPE "duva.strg.type"
/* (string) comma-separated storage systems that can be reached */
#define DUVA_QUERY_STORAGE_LIST "duva.strg.list"

/* ---- Logging ---- */

/* (bool) log through the first channel that takes the entry
 * only */
#define DUVA_LOG_ONCE "duva.log.once"
/* (string) text to write to standard output */
#define DUVA_LOG_STDOUT "duva.log.stdout"
/* (string) text to write to standard error */
#define DUVA_LOG_STDERR "duva.log.stderr"
/* (string) text for the system logger */
#define DUVA_LOG_SYSLOG "duva.log.syslog"
/* (string) text for this node's system logger */
#define DUVA_LOG_LOCAL_SYSLOG "duva.log.lsys"
/* (string) text for the system logger of the whole system */
#define DUVA_LOG_GLOBAL_SYSLOG "duva.log.gsys"
/* (int) priority of a system-logger entry */
#define DUVA_LOG_SYSLOG_PRI "duva.log.syspri"
/* (time) time an entry was made */
#define DUVA_LOG_TIMESTAMP "duva.log.tstmp"
/* (bool) stamp the entry with the time it is logged */
#define DUVA_LOG_GENERATE_TIMESTAMP "duva.log.gtstmp"
/* (proc) process that made an entry */
#define DUVA_LOG_SOURCE "duva.log.source"

/* ---- Forwarded input and output ---- */

/* (bool) forward standard input */
#define DUVA_FWD_STDIN "duva.fwd.stdin"
/* (bool) forward standard output */
#define DUVA_FWD_STDOUT "duva.fwd.stdout"
/* (bool) forward standard error */
#define DUVA_FWD_STDERR "duva.fwd.stderr"
/* (bool) forward the diagnostic channel */
#define DUVA_FWD_STDDIAG "duva.fwd.stddiag"
/* (bool) prefix each output line with its source */
#define DUVA_IOF_TAG_OUTPUT "duva.iof.tag"
/* (bool) prefix each output line with its source (older key) */
#define DUVA_TAG_OUTPUT "duva.tagout"
/* (bool) prefix each output line with its rank */
#define DUVA_IOF_RANK_OUTPUT "duva.iof.rank"
/* (bool) prefix each output line with the time */
#define DUVA_IOF_TIMESTAMP_OUTPUT "duva.iof.ts"
/* (bool) prefix each output line with the time (older key) */
#define DUVA_TIMESTAMP_OUTPUT "duva.tsout"
/* (bool) write output as XML elements */
#define DUVA_IOF_XML_OUTPUT "duva.iof.xml"
/* (string) file name stem for per-rank output files */
#define DUVA_IOF_OUTPUT_TO_FILE "duva.iof.file"
/* (string) file name stem for per-rank output files (older key) */
#define DUVA_OUTPUT_TO_FILE "duva.outfile"
/* (string) directory for per-rank output files */
#define DUVA_IOF_OUTPUT_TO_DIRECTORY "duva.iof.dir"
/* (string) directory for per-rank output files (older key) */
#define DUVA_OUTPUT_TO_DIRECTORY "duva.outdir"
/* (bool) write output to files only, not to the terminal */
#define DUVA_IOF_FILE_ONLY "duva.iof.fonly"
/* (bool) write output to files only (older key) */
#define DUVA_OUTPUT_NOCOPY "duva.nocopy"
/* (bool) merge standard error into standard output */
#define DUVA_IOF_MERGE_STDERR_STDOUT "duva.iof.mrg"
/* (bool) merge standard error into standard output (older key) */
#define DUVA_MERGE_STDERR_STDOUT "duva.mergeerrout"
/* (bool) also write forwarded output locally */
#define DUVA_IOF_LOCAL_OUTPUT "duva.iof.local"
/* (bool) the output file name is a pattern to expand */
#define DUVA_IOF_FILE_PATTERN "duva.iof.fpt"
/* (bool) read this process's standard input and push it */
#define DUVA_IOF_PUSH_STDIN "duva.iof.stdin"
/* (bool) no more input follows */
#define DUVA_IOF_COMPLETE "duva.iof.stop"

/* ---- Job control ---- */

/* (string) identifier of a job-control request */
#define DUVA_JOB_CTRL_ID "duva.jctrl.id"
/* (bool) pause the processes */
#define DUVA_JOB_CTRL_PAUSE "duva.jctrl.pause"
/* (bool) resume paused processes */
#define DUVA_JOB_CTRL_RESUME "duva.jctrl.resume"
/* (string) identifier of a request to withdraw */
#define DUVA_JOB_CTRL_CANCEL "duva.jctrl.cancel"
/* (bool) kill the processes */
#define DUVA_JOB_CTRL_KILL "duva.jctrl.kill"
/* (string) restart the processes from the named checkpoint */
#define DUVA_JOB_CTRL_RESTART "duva.jctrl.restart"
/* (string) take a checkpoint under this name */
#define DUVA_JOB_CTRL_CHECKPOINT "duva.jctrl.ckpt"
/* (status) event that asks the processes to checkpoint */
#define DUVA_JOB_CTRL_CHECKPOINT_EVENT "duva.jctrl.ckptev"
/* (int) signal that asks the processes to checkpoint */
#define DUVA_JOB_CTRL_CHECKPOINT_TIMEOUT "duva.jctrl.ckptsig"
/* (data_array) ways the processes accept to be checkpointed */
#define DUVA_JOB_CTRL_CHECKPOINT_METHOD "duva.jctrl.ckmethod"
/* (int) signal to send to the processes */
#define DUVA_JOB_CTRL_SIGNAL "duva.jctrl.sig"
/* (string) nodes to provision */
#define DUVA_JOB_CTRL_PROVISION "duva.jctrl.pvn"
/* (string) image to provision the nodes with */
#define DUVA_JOB_CTRL_PROVISION_IMAGE "duva.jctrl.pvnimg"
/* (bool) the job may be preempted */
#define DUVA_JOB_CTRL_PREEMPTIBLE "duva.jctrl.preempt"
/* (bool) end the processes in an orderly way */
#define DUVA_JOB_CTRL_TERMINATE "duva.jctrl.term"

/* ---- Monitoring ---- */

/* (string) identifier of a monitoring request */
#define DUVA_MONITOR_ID "duva.monitor.id"
/* (string) identifier of a monitoring request to stop */
#define DUVA_MONITOR_CANCEL "duva.monitor.cancel"
/* (bool) the application controls its own monitoring */
#define DUVA_MONITOR_APP_CONTROL "duva.monitor.appctrl"
/* (pointer) watch the process's heartbeats; the value is not read */
#define DUVA_MONITOR_HEARTBEAT "duva.monitor.mbeat"
/* (pointer) send one heartbeat; the value is not read */
#define DUVA_SEND_HEARTBEAT "duva.monitor.beat"
/* (uint32) seconds between expected heartbeats */
#define DUVA_MONITOR_HEARTBEAT_TIME "duva.monitor.btime"
/* (uint32) missed heartbeats before an alert */
#define DUVA_MONITOR_HEARTBEAT_DROPS "duva.monitor.bdrop"
/* (string) path of a file to watch */
#define DUVA_MONITOR_FILE "duva.monitor.fmon"
/* (bool) watch the file's size */
#define DUVA_MONITOR_FILE_SIZE "duva.monitor.fsize"
/* (bool) watch the file's access time */
#define DUVA_MONITOR_FILE_ACCESS "duva.monitor.faccess"
/* (bool) watch the file's modification time */
#define DUVA_MONITOR_FILE_MODIFY "duva.monitor.fmod"
/* (uint32) seconds between checks of the file */
#define DUVA_MONITOR_FILE_CHECK_TIME "duva.monitor.ftime"
/* (uint32) checks without change before an alert */
#define DUVA_MONITOR_FILE_DROPS "duva.monitor.fdrop"

/* ---- Groups and credentials ---- */

/* (string) name of a group */
#define DUVA_GROUP_ID "duva.grp.id"
/* (bool) every member of the group is on this node */
#define DUVA_GROUP_LOCAL_ONLY "duva.grp.lcl"
/* (bool) give the group a context identifier */
#define DUVA_GROUP_ASSIGN_CONTEXT_ID "duva.grp.actxid"
/* (size) context identifier of a group */
#define DUVA_GROUP_CONTEXT_ID "duva.grp.ctxid"
/* (byte_object) endpoint data a member contributes */
#define DUVA_GROUP_ENDPT_DATA "duva.grp.endpt"
/* (string) comma-separated kinds of credential accepted */
#define DUVA_CRED_TYPE "duva.sec.ctype"

/* ---- Kept for older callers ---- */

/* (bool) ***** DEPRECATED ***** tell the caller when the
 * launch completes */
#define DUVA_NOTIFY_LAUNCH "duva.note.lnch"

/* The key of the attribute named name ("DUVA_JOB_SIZE" gives
 * "duva.job.size"), the name compared without regard to case; NULL for a
 * name the dictionary does not hold. The text belongs to the library and
 * stays valid for the life of the process. Any thread may call it, also
 * before the library is started. */
DUVA_EXPORT const char *DUVa_Get_attribute_string(const char *name) DUVA_NOEXCEPT;

/* The name of the attribute whose key is key ("duva.job.size" gives
 * "DUVA_JOB_SIZE"), the key compared without regard to case; NULL for a key
 * the dictionary does not hold. The text belongs to the library. */
DUVA_EXPORT const char *DUVa_Get_attribute_name(const char *key) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_ATTRIBUTES_H */
