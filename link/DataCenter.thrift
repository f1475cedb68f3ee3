// The one call contract between a plug-in and the router's services, used in both directions.
namespace cpp datacenter

service DataCenter {
    string request(1: string parameter),
    string notify(1: i32 type, 2: string parameter)
}
