// Messaging contract whose stubs apps may use to call or implement such a service.
namespace cpp quelmo.mqtt

service MessagingService {
    void notify(1: string payload, 2: string title, 3: string description, 4: string type),
    string identifyDevice(),
    string serialNumber(),
    string deviceID()
}
